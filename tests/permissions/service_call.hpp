/*
 * call_service wraps a ServiceCall into a Call from window and webview main at the local origin,
 * hands it to the service with a WaitingResponder and blocks on its future. The responder fulfils
 * its promise once, turning the delivered kind into the ok and bytes flags. error() parses the
 * JSON body back into a message.
 */
#pragma once
// Calls a service the way the bridge does and waits for its answer, which may
// come from a worker thread.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "permissions/scope.hpp"
#include "shell/call.hpp"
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

class WaitingResponder : public Responder {
 public:
  std::future<Answer> answer() { return promise_.get_future(); }

 protected:
  void deliver(Kind kind, std::string body) override {
    promise_.set_value({kind != Kind::failure, kind == Kind::bytes, std::move(body)});
  }

 private:
  std::promise<Answer> promise_;
};

struct ServiceCall {
  std::string command;
  json args = json::object();
  std::string bytes_key;
  std::string bytes;
  std::shared_ptr<const permissions::CallScope> scope;
  std::shared_ptr<ResourceTable> resources;
};

inline Answer call_service(Service& service, ServiceCall c) {
  Call call;
  call.name = "plugin:" + std::string(service.name()) + "|" + c.command;
  call.command = c.command;
  call.args = std::move(c.args);
  call.bytes_key = c.bytes_key;
  call.bytes.assign(c.bytes.begin(), c.bytes.end());
  call.window_label = call.webview_label = "main";
  call.origin = "quillory://localhost";
  call.local = true;
  call.scope = std::move(c.scope);
  call.resources = c.resources ? c.resources : std::make_shared<ResourceTable>();
  auto responder = std::make_shared<WaitingResponder>();
  auto future = responder->answer();
  call.responder = responder;
  // A service that declines the command leaves handled false and nothing to wait for.
  if (!service.handle(call)) return {false, false, "", false};
  // After 20 seconds the call fails with a JSON string, so error() still parses it.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, false, "\"timed out\""};
  return future.get();
}

}  // namespace quill::test
