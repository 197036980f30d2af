// What a page can make the host hold: windows, and menus that share
// submenus, stay within bounds and don't hold the main thread.
#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

class LimitsTest : public test::SharedAppTest {
 protected:
  json eval(const std::string& body) {
    return harness->eval(R"(
      const call = async (cmd, args) => {
        try { return {ok: await window.__SHELL__.invoke(cmd, args)}; } catch (e) { return {error: e}; }
      };
    )" + body);
  }
};

TEST_F(LimitsTest, APageOpensABoundedNumberOfWindows) {
  auto result = eval(R"(
    const made = [];
    for (let i = 0; i < 12; ++i) {
      const opened = await call('plugin:webview|create_webview_window', {options: {label: 'extra' + i, visible: false}});
      if (opened.error !== undefined) return {made, error: opened.error};
      made.push('extra' + i);
    }
    return {made};
  )");
  const auto made = result["made"].size();
  EXPECT_EQ(result["error"], "can't open the window `extra" + std::to_string(made) + "`: 8 windows are open");
  EXPECT_EQ(harness->app().windows().size(), 8u);
  // Closing one makes room for another.
  auto destroy = [&](const std::string& label) {
    if (auto w = harness->app().window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  };
  destroy("extra0");
  harness->pump_until([&] { return harness->app().windows().size() < 8; });
  auto again =
      eval("return await call('plugin:webview|create_webview_window', {options: {label: 'again', visible: false}});");
  EXPECT_TRUE(again.contains("ok")) << again;
  for (const auto& label : result["made"]) destroy(label.get<std::string>());
  destroy("again");
}

TEST_F(LimitsTest, MenusThatShareSubmenusAreCheckedOnceEach) {
  // Level k holds level k-1 twice: walking every path would take 2^k steps.
  auto result = eval(R"(
    let prev = (await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's', items: [{text: 'x'}]}})).ok[0];
    for (let k = 1; k <= 40; ++k) {
      const made = await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's' + k, items: [prev, prev]}});
      if (made.error !== undefined) return {k, error: made.error};
      prev = made.ok[0];
    }
    // A menu still can't hold itself.
    return await call('plugin:menu|append', {rid: prev, items: [prev]});
  )");
  ASSERT_TRUE(result.contains("error")) << result;
  EXPECT_FALSE(result.contains("k")) << result;
}

}  // namespace
}  // namespace quill
