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

TEST_F(LimitsTest, MenusThatShareSubmenusAreCheckedOnceEachAndShownWithinBounds) {
  // Level k holds level k-1 twice: walking every path would take 2^k steps,
  // and showing it would make 2^k widgets.
  auto result = eval(R"(
    const level = async (k, items) =>
        (await call('plugin:menu|new', {kind: 'Submenu', options: {text: 's' + k, items}})).ok[0];
    const levels = [await level(0, [{text: 'x'}])];
    for (let k = 1; k <= 40; ++k) levels.push(await level(k, [levels[k - 1], levels[k - 1]]));
    const bar = async (sub) => (await call('plugin:menu|new', {kind: 'Menu', options: {items: [sub]}})).ok[0];
    // Level 10 shows 2047 submenus and 1024 items, within the bound.
    return [
      await call('plugin:menu|append', {rid: levels[40], items: [levels[40]]}),
      await call('plugin:menu|set_as_window_menu', {rid: await bar(levels[40])}),
      await call('plugin:menu|popup', {rid: levels[11], at: {x: 1, y: 1}}),
      await call('plugin:tray|new', {options: {menu: levels[40]}}),
      await call('plugin:menu|set_as_window_menu', {rid: await bar(levels[10])}),
    ];
  )");
  const json too_many = {{"error", "a menu can't show more than 4096 entries"}};
  EXPECT_EQ(result[0], (json{{"error", "a menu can't hold itself"}}));
  EXPECT_EQ(result[1], too_many);
  EXPECT_EQ(result[2], too_many);
  EXPECT_EQ(result[3], too_many);
  EXPECT_TRUE(result[4].contains("ok")) << result[4];
}

}  // namespace
}  // namespace quill
