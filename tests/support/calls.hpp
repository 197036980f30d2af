#pragma once
// Calls as the bridge hands them over, and the responder that records their
// answer (which may come from a worker thread).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/call.hpp"
#include "permissions/scope.hpp"
#include "shell/service.hpp"

namespace quill::test {

struct Answer {
  bool ok = false;
  bool bytes = false;
  std::string body;  // JSON text, or the raw bytes
  bool handled = true;

  json value() const { return json::parse(body); }
  // The failure message.
  std::string error() const { return ok ? "<succeeded>" : json::parse(body).get<std::string>(); }
};

class RecordingResponder : public Responder {
 public:
  // The answer's parts; read them once done (or after wait()).
  bool ok = false;
  bool bytes = false;
  std::string body;
  bool done = false;

  // Waits up to `limit` for the answer; none by then is a failure "timed out".
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, limit, [&] { return done; })) return {false, false, "\"timed out\""};
    return {ok, bytes, body};
  }

 protected:
  void deliver(Kind kind, std::string b) override {
    std::lock_guard lock(mutex_);
    ok = kind != Kind::failure;
    bytes = kind == Kind::bytes;
    body = std::move(b);
    done = true;
    answered_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
};

// A call from the host's own page to `command`, answered into a
// RecordingResponder.
inline Call page_call(const std::string& command, json args = json::object()) {
  Call call;
  call.name = command;
  call.command = command;
  call.args = std::move(args);
  call.window_label = call.webview_label = "main";
  call.origin = "quillory://localhost";
  call.local = true;
  call.resources = std::make_shared<ResourceTable>();
  call.responder = std::make_shared<RecordingResponder>();
  return call;
}

inline RecordingResponder& recorded(const Call& call) { return static_cast<RecordingResponder&>(*call.responder); }

// Hands `call` to `service` as "plugin:<service>|<command>" and waits up to
// `limit` for its answer. A call the service declines is not `handled`.
inline Answer answer_of(Service& service, Call call, std::chrono::seconds limit = std::chrono::seconds(20)) {
  call.name = "plugin:" + std::string(service.name()) + "|" + call.command;
  auto responder = std::make_shared<RecordingResponder>();
  call.responder = responder;
  if (!call.resources) call.resources = std::make_shared<ResourceTable>();
  if (!service.handle(call)) return {false, false, "", false};
  return responder->wait(limit);
}

// The parts of a service call tests vary.
struct ServiceCall {
  std::string command;
  json args = json::object();
  std::string bytes_key;
  std::string bytes;
  std::shared_ptr<const permissions::CallScope> scope;
  std::shared_ptr<ResourceTable> resources;
};

inline Answer call_service(Service& service, ServiceCall c) {
  Call call = page_call(c.command, std::move(c.args));
  call.bytes_key = c.bytes_key;
  call.bytes.assign(c.bytes.begin(), c.bytes.end());
  call.scope = std::move(c.scope);
  if (c.resources) call.resources = std::move(c.resources);
  return answer_of(service, std::move(call));
}

}  // namespace quill::test
