// Page-to-host round trips through the bridge, against a bare WebKitGTK script
// message handler that replies to the page (the least any bridge can cost).
// The two alternate round by round, so that both see the same machine; prints
// the medians of calls per second and of their ratio, with their range.
// Needs a display: run it through scripts/test-session.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "support/app_harness.hpp"

namespace {

constexpr int rounds = 9;
constexpr int calls = 1000;

// round(name, n) times n calls one after the other, then n at once.
constexpr const char* page_setup = R"(
  window.transports = {
    bridge: (i) => window.__SHELL__.invoke('echo', {i}),
    bare: (i) => window.webkit.messageHandlers.bare.postMessage({i}),
  };
  window.round = async (name, n) => {
    const call = window.transports[name];
    let t = performance.now();
    for (let i = 0; i < n; i++) await call(i);
    const sequential = n / ((performance.now() - t) / 1000);
    t = performance.now();
    await Promise.all(Array.from({length: n}, (_, i) => call(i)));
    const concurrent = n / ((performance.now() - t) / 1000);
    return {sequential, concurrent};
  };
  for (const call of Object.values(window.transports)) for (let i = 0; i < 200; i++) await call(i);
  return true;
)";

void reply_to_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main() {
  quill::test::HarnessOptions options;
  options.command_handler = [](quill::Call& call) {
    if (call.name != "echo") return false;
    call.responder->answer(call.args);
    return true;
  };
  quill::test::AppHarness harness(std::move(options));

  // The bare engine: a message handler with a reply, on the same page.
  auto* manager = webkit_web_view_get_user_content_manager(harness.app().window("main")->web_view());
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(reply_to_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  if (auto ready = harness.eval(page_setup); ready != true) {
    std::fprintf(stderr, "bench failed: %s\n", ready.dump().c_str());
    return 1;
  }

  // samples[mode][transport], and the ratio of each round.
  std::map<std::string, std::map<std::string, std::vector<double>>> samples;
  std::map<std::string, std::vector<double>> ratios;
  for (int r = 0; r < rounds; ++r) {
    std::map<std::string, quill::json> got;
    for (const char* name : r % 2 ? std::vector{"bare", "bridge"} : std::vector{"bridge", "bare"}) {
      got[name] = harness.eval("return await round('" + std::string(name) + "', " + std::to_string(calls) + ");");
      if (got[name].contains("error")) {
        std::fprintf(stderr, "bench failed: %s\n", got[name].dump().c_str());
        return 1;
      }
    }
    for (const char* mode : {"sequential", "concurrent"}) {
      double bridge = got["bridge"][mode].get<double>(), bare = got["bare"][mode].get<double>();
      samples[mode]["bridge"].push_back(bridge);
      samples[mode]["bare"].push_back(bare);
      ratios[mode].push_back(bridge / bare);
    }
  }

  std::printf("%d alternating rounds of %d calls; medians (lowest-highest)\n", rounds, calls);
  for (const char* mode : {"sequential", "concurrent"}) {
    auto bridge = spread(samples[mode]["bridge"]), bare = spread(samples[mode]["bare"]), ratio = spread(ratios[mode]);
    std::printf(
        "%-10s bridge %7.0f calls/s (%.0f-%.0f)   bare message %7.0f calls/s (%.0f-%.0f)   ratio %.2f (%.2f-%.2f)\n",
        mode, bridge.median, bridge.low, bridge.high, bare.median, bare.low, bare.high, ratio.median, ratio.low,
        ratio.high);
  }
  return 0;
}
