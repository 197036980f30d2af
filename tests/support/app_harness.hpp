#pragma once
// Runs the real application in the test process: a GTK window with a WebKitGTK
// web view under the test's X display, serving the embedded pages through the
// real bridge. Tests drive the page by evaluating script in it.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/json.hpp"
#include "shell/service.hpp"

namespace quill {
class Application;
namespace permissions {
class Authority;
}
}  // namespace quill

namespace quill::test {

struct HarnessOptions {
  // Services registered in this order (tests construct the ones they use).
  std::vector<std::unique_ptr<Service>> services;
  // The native-command handler; empty: the host's command dispatcher.
  std::function<bool(Call&)> command_handler;
  // The authority; null: the built-in one.
  std::shared_ptr<const permissions::Authority> authority;
};

class AppHarness {
 public:
  explicit AppHarness(HarnessOptions options = {});
  ~AppHarness();

  // Evaluates `body` as the body of an async function in the page of the
  // window `label` and gives what it returns, as JSON. A thrown error or
  // rejection comes back as {"error": <value>}. Waits for the page to load.
  json eval(std::string_view body, std::string_view label = "main",
            std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The same in any web view, one the test made itself for example.
  json eval_in(WebKitWebView* view, std::string_view body,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Runs the main loop until `done` is true or the time is up; gives `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  Application& app();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quill::test
