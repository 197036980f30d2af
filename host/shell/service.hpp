#pragma once
// A shell service reached by the page as "plugin:<name>|<command>".
#include <string>
#include <string_view>

#include "core/call.hpp"

namespace quill {

class Application;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Script injected into the host's own pages before they load (may be empty).
  virtual std::string page_script() const { return {}; }
  // Called once when the application is built, on the main thread.
  virtual void attach(Application&) {}
  // Takes the call when the service knows call.command and answers it through
  // call.responder (now or later, from any thread). Gives false otherwise; the
  // bridge then answers "Command <command> not found". Runs on the main thread.
  virtual bool handle(Call& call) = 0;
};

}  // namespace quill
