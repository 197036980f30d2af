#pragma once
// Sends a key command through the dispatcher and waits for the task's reply.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/command_dispatcher.hpp"
#include "shell/call.hpp"

namespace quill::test {

struct Reply {
  bool ok = false;
  json value;  // the reply's JSON value (a failure message is a string)
  bool operator==(const Reply&) const = default;
};

class WaitingResponder : public Responder {
 public:
  std::future<Reply> reply() { return promise_.get_future(); }

 protected:
  void deliver(Kind kind, std::string body) override {
    promise_.set_value(Reply{kind != Kind::failure, json::parse(body, nullptr, false)});
  }

 private:
  std::promise<Reply> promise_;
};

// Starts the command and gives the future of its reply.
inline std::future<Reply> send(const std::string& name, json args = json::object()) {
  Call call;
  call.name = name;
  call.command = name;
  call.args = std::move(args);
  call.origin = "quillory://localhost";
  call.local = true;
  auto responder = std::make_shared<WaitingResponder>();
  auto future = responder->reply();
  call.responder = responder;
  if (!commands::command_dispatcher(call)) throw std::logic_error("declined " + name);
  return future;
}

inline Reply key_command(const std::string& name, json args = json::object()) {
  auto future = send(name, std::move(args));
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    throw std::runtime_error(name + " never answered");
  return future.get();
}

inline Reply ok(json value = nullptr) { return {true, std::move(value)}; }
inline Reply failed(std::string message) { return {false, json(std::move(message))}; }

inline void PrintTo(const Reply& r, std::ostream* os) { *os << (r.ok ? "ok " : "failed ") << r.value.dump(); }

inline constexpr const char* access_message = "The system's keychain is locked or wouldn't let Quillory in.";
inline constexpr const char* unreadable_message = "The key saved in the system's keychain can't be read. Enter it again.";
inline constexpr const char* too_long_message = "That key is too long for the system's keychain.";
inline constexpr const char* failure_message = "The system's keychain couldn't do that.";

}  // namespace quill::test
