#pragma once
// Sends a key command through the dispatcher and waits for the task's reply.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/command_dispatcher.hpp"
#include "support/calls.hpp"

namespace quill::test {

struct Reply {
  bool ok = false;
  json value;  // the reply's JSON value (a failure message is a string)
  bool operator==(const Reply&) const = default;
};

// Starts the command and gives the future of its reply.
inline std::future<Reply> send(const std::string& name, json args = json::object()) {
  Call call = page_call(name, std::move(args));
  auto responder = std::static_pointer_cast<RecordingResponder>(call.responder);
  if (!commands::command_dispatcher(call)) throw std::logic_error("declined " + name);
  return std::async(std::launch::async, [responder] {
    auto answer = responder->wait(std::chrono::seconds(60));
    return Reply{answer.ok, json::parse(answer.body, nullptr, false)};
  });
}

// No reply within a minute is a failure "timed out".
inline Reply key_command(const std::string& name, json args = json::object()) {
  return send(name, std::move(args)).get();
}

inline Reply ok(json value = nullptr) { return {true, std::move(value)}; }
inline Reply failed(std::string message) { return {false, json(std::move(message))}; }

inline void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "failed ") << r.value.dump(); }

inline constexpr const char* access_message = "The system's keychain is locked or wouldn't let Quillory in.";
inline constexpr const char* unreadable_message =
    "The key saved in the system's keychain can't be read. Enter it again.";
inline constexpr const char* too_long_message = "That key is too long for the system's keychain.";
inline constexpr const char* failure_message = "The system's keychain couldn't do that.";

}  // namespace quill::test
