// Page-to-host round trips through the bridge, against a bare WebKitGTK script
// message handler that replies to the page (the least any bridge can cost).
// Run under a display (xvfb-run). Prints calls per second and the ratios.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "shell/application.hpp"
#include "support/app_harness.hpp"

namespace {

constexpr int calls = 3000;

std::string round_trips(const char* call_expression) {
  return std::string(R"(
    const n = )") + std::to_string(calls) + R"(;
    const call = (i) => )" + call_expression + R"(;
    for (let i = 0; i < 200; i++) await call(i);
    let t = performance.now();
    for (let i = 0; i < n; i++) await call(i);
    const sequential = n / ((performance.now() - t) / 1000);
    t = performance.now();
    await Promise.all(Array.from({length: n}, (_, i) => call(i)));
    const concurrent = n / ((performance.now() - t) / 1000);
    return {sequential, concurrent};
  )";
}

void reply_to_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
}

}  // namespace

int main() {
  quill::test::HarnessOptions options;
  options.command_handler = [](quill::Call& call) {
    if (call.name != "echo") return false;
    call.responder->resolve(call.args);
    return true;
  };
  quill::test::AppHarness harness(std::move(options));
  auto bridge = harness.eval(round_trips("window.__SHELL__.invoke('echo', {i})"));

  // The bare engine: a message handler with a reply, on the same page.
  auto window = harness.app().window("main");
  auto* manager = webkit_web_view_get_user_content_manager(window->web_view());
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(reply_to_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  auto bare = harness.eval(round_trips("window.webkit.messageHandlers.bare.postMessage({i})"));

  if (bridge.contains("error") || bare.contains("error")) {
    std::fprintf(stderr, "bench failed: %s %s\n", bridge.dump().c_str(), bare.dump().c_str());
    return 1;
  }
  for (const char* mode : {"sequential", "concurrent"}) {
    double b = bridge[mode].get<double>(), w = bare[mode].get<double>();
    std::printf("%-10s bridge %8.0f calls/s   bare message %8.0f calls/s   ratio %.2f\n", mode, b, w, b / w);
  }
  return 0;
}
