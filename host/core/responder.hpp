#pragma once
// Answers one page call exactly once. May be used from any thread; the answer
// reaches the page through the main loop. Later answers are ignored.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace quill {

class Responder {
 public:
  virtual ~Responder() = default;

  // Success with a JSON text (for example "null" or "\"text\"").
  void resolve_json(std::string json_text);
  // Success with a value; one holding invalid UTF-8 fails the call instead.
  void resolve(const json& value);
  // Success with raw bytes (the page receives a Uint8Array).
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  // Failure with a JSON value text.
  void reject_json(std::string json_value_text);
  // Failure with a message, sent as one JSON string.
  void reject(std::string_view message);

  bool answered() const { return answered_.load(); }

 protected:
  enum class Kind { json, bytes, failure };
  // Called at most once.
  virtual void deliver(Kind kind, std::string body) = 0;

 private:
  bool claim() { return !answered_.exchange(true); }
  std::atomic<bool> answered_{false};
};

// For calls the host makes itself and nobody waits on.
class DiscardingResponder final : public Responder {
 protected:
  void deliver(Kind, std::string) override {}
};

}  // namespace quill
