// The app service: what the page learns about the application, and the
// exit-requested event when the last window is closed.
#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "core/main_loop.hpp"
#include "shell/application.hpp"
#include "support/app_harness.hpp"
#include "support/calls.hpp"
#include "support/recording_channel.hpp"

namespace quill {
namespace {

using test::AppHarness;
using test::RecordingChannel;
using test::RecordingResponder;

TEST(AppServiceTest, AnswersWhatTheApplicationIs) {
  AppHarness harness;
  auto result = harness.eval(R"(
    const S = window.__SHELL__;
    const names = ['name', 'version', 'identifier', 'shell_version', 'bundle_type', 'supports_multiple_windows'];
    const out = {};
    for (const n of names) out[n] = await S.invoke('plugin:app|' + n);
    const channel = '__CHANNEL__:' + S.transformCallback(() => {});
    out.register = await S.invoke('plugin:app|register_listener', {event: 'exitRequested', handler: channel});
    out.remove = await S.invoke('plugin:app|remove_listener', {event: 'exitRequested', id: 1});
    try { await S.invoke('plugin:app|register_listener', {event: 'exitRequested', handler: 'nope'}); }
    catch (e) { out.bad = e; }
    return out;)");
  EXPECT_EQ(result["name"], "Quillory");
  EXPECT_EQ(result["version"], "1.5.0");
  EXPECT_EQ(result["identifier"], "com.kestrelbyte.drafting");
  EXPECT_EQ(result["shell_version"], "1.0.0");
  EXPECT_EQ(result["bundle_type"], "App");
  EXPECT_EQ(result["supports_multiple_windows"], true);
  // Registering and removing a listener both answer with null.
  EXPECT_EQ(result["register"], nullptr);
  EXPECT_EQ(result["remove"], nullptr);
  EXPECT_EQ(result["bad"], "invalid args `handler` for command `register_listener`: invalid channel value `nope`");
}

// A channel under an id of its own that, like a window's channel, delivers
// through the main loop; it keeps each message with whether the window was
// still there to show it.
class Channel final : public RecordingChannel {
 public:
  // `app_` is held by reference, so the Application must outlive the channel.
  Channel(std::uint32_t id, Application& app) : id_(id), app_(app) {}
  std::uint32_t id() const override { return id_; }
  void send(const json& message) override {
    post_to_main([this, message] {
      // The check of window("main") runs when the posted task runs on the main loop, not when send
      // is called. So `shown` tells whether the window still existed at delivery.
      messages.push_back({{"message", message}, {"shown", app_.window("main") != nullptr}});
    });
  }

 private:
  std::uint32_t id_;
  Application& app_;
};

// Calls the app service the way the bridge does, with `channel` behind any channel argument.
void app_call(Application& app, const std::shared_ptr<Channel>& channel, const std::string& command, json args) {
  Call call;
  call.command = command;
  call.args = std::move(args);
  call.window_label = "main";
  // Every channel id in the arguments maps to this one channel object. The number in the handler
  // string only has to be well-formed.
  call.open_channel = [channel](std::uint32_t) { return channel; };
  auto responder = std::make_shared<RecordingResponder>();
  call.responder = responder;
  // handle() returning true means the app service took the command. As an ASSERT in a void
  // function, a failure returns from app_call at once.
  ASSERT_TRUE(app.service("app")->handle(call));
  EXPECT_TRUE(responder->ok) << responder->body;
}

TEST(AppServiceTest, ClosingTheLastWindowTellsExitListenersFirst) {
  AppHarness harness;
  harness.eval("return true;");
  auto kept = std::make_shared<Channel>(1, harness.app());
  auto removed = std::make_shared<Channel>(2, harness.app());
  auto other = std::make_shared<Channel>(3, harness.app());
  app_call(harness.app(), kept, "register_listener", {{"event", "exitRequested"}, {"handler", "__CHANNEL__:1"}});
  app_call(harness.app(), removed, "register_listener", {{"event", "exitRequested"}, {"handler", "__CHANNEL__:2"}});
  app_call(harness.app(), other, "register_listener", {{"event", "resumed"}, {"handler", "__CHANNEL__:3"}});
  // The second listener is registered and then removed under id 2, so it should hear nothing.
  app_call(harness.app(), removed, "remove_listener", {{"event", "exitRequested"}, {"id", 2}});

  harness.app().window("main")->close();
  // The close is asynchronous, so the main loop is pumped until the app has no windows left.
  harness.pump_until([&] { return harness.app().windows().empty(); });
  EXPECT_TRUE(harness.app().windows().empty());
  // `kept` got exactly one exitRequested message, with `shown` true: the listener was told while
  // the main window still existed. `other` listens to 'resumed', so the exit reaches it not at
  // all.
  EXPECT_EQ(kept->messages, (std::vector<json>{{{"message", {{"event", "exitRequested"}}}, {"shown", true}}}));
  EXPECT_TRUE(removed->messages.empty());
  EXPECT_TRUE(other->messages.empty());
}

}  // namespace
}  // namespace quill
