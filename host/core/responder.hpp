#pragma once
// Answers one page call exactly once. May be used from any thread; the answer
// reaches the page through the main loop. Later answers are ignored.
#include <atomic>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

namespace quill {

// What a command gives: the answer's value, or the failure's message.
using Reply = std::expected<json, std::string>;

class Responder {
 public:
  virtual ~Responder() = default;

  // Success with the value (a binary value reaches the page as a Uint8Array),
  // failure with the message sent as one JSON string. A value holding invalid
  // UTF-8 fails the call instead.
  void answer(Reply reply);
  // Success with a JSON text written beforehand (a channel's message).
  void resolve_json(std::string json_text);

  bool answered() const { return answered_.load(); }

 protected:
  enum class Kind { value, bytes, failure };
  // Called at most once.
  virtual void deliver(Kind kind, std::string body) = 0;

 private:
  void fail(const std::string& message);
  bool claim() { return !answered_.exchange(true); }
  std::atomic<bool> answered_{false};
};

// For calls the host makes itself and nobody waits on.
class DiscardingResponder final : public Responder {
 protected:
  void deliver(Kind, std::string) override {}
};

// The error text of a command or task that threw.
std::string failure_message(std::exception_ptr failure);

// The one boundary for failures: runs `work` and answers with the Reply it
// gives (a `work` that gives nothing answers by itself, now or later).
// Anything it throws fails the call with "the command failed: <what>".
template <class Work>
void answer_from(Responder& responder, Work&& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>)
      work();
    else
      responder.answer(work());
  } catch (...) {
    responder.answer(std::unexpected(failure_message(std::current_exception())));
  }
}

}  // namespace quill
