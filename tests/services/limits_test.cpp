// What a page can make the host hold or lay out: windows, menus that share
// submenus, the menus a web view keeps, and texts, stay within bounds and
// don't hold the main thread.
#include <gtest/gtest.h>

#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

class LimitsTest : public test::SharedAppTest {
 protected:
  // Every body gets the call helper plus two strings: at is exactly 4096 bytes, and over is 4097.
  json eval(const std::string& body, std::string_view label = "main") {
    return harness->eval(R"(
      const call = async (cmd, args) => {
        try { return {ok: await window.__SHELL__.invoke(cmd, args)}; } catch (e) { return {error: e}; }
      };
      const at = 't'.repeat(4096), over = at + 't';
    )" + body,
                         label);
  }
  // A window of the test's own (the projector's label, which the
  // permissions let call): what its web view holds goes with it.
  void open(const std::string& label) {
    // The window is hidden; success answers with null.
    auto made = eval("return await call('plugin:webview|create_webview_window', {options: {label: '" + label +
                     "', visible: false}});");
    ASSERT_EQ(made, (json{{"ok", nullptr}}));
  }
  void destroy(const std::string& label) {
    // Destroys the GTK window if the app still lists it, then runs the main loop until the app
    // drops it, so later code never sees a dying window.
    if (auto w = harness->app().window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    harness->pump_until([&] { return !harness->app().window(label); });
  }
  // Runs after every test, so a projector window left open never leaks into the next test.
  void TearDown() override { destroy("projector"); }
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
  // The error names the first label refused, which is "extra" followed by the number of windows
  // made before it.
  const auto made = result["made"].size();
  EXPECT_EQ(result["error"], "can't open the window `extra" + std::to_string(made) + "`: 8 windows are open");
  // The bound counts all of the app's windows, main included, not only those this loop made.
  EXPECT_EQ(harness->app().windows().size(), 8u);
  // Closing one makes room for another.
  auto destroy = [&](const std::string& label) {
    if (auto w = harness->app().window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  };
  destroy("extra0");
  // Destruction completes on the main loop, so it is pumped until a slot is actually free.
  harness->pump_until([&] { return harness->app().windows().size() < 8; });
  auto again =
      eval("return await call('plugin:webview|create_webview_window', {options: {label: 'again', visible: false}});");
  EXPECT_TRUE(again.contains("ok")) << again;
  // These windows are destroyed without pumping.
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
    // Level 8 shows 511 submenus and 256 items, within the bound; level 9
    // shows 1535 entries.
    return [
      await call('plugin:menu|append', {rid: levels[40], items: [levels[40]]}),
      await call('plugin:menu|set_as_window_menu', {rid: await bar(levels[40])}),
      await call('plugin:menu|popup', {rid: levels[9], at: {x: 1, y: 1}}),
      await call('plugin:tray|new', {options: {menu: levels[40]}}),
      await call('plugin:menu|set_as_window_menu', {rid: await bar(levels[8])}),
    ];
  )");
  // At level 40, walking every path would take 2^40 steps. These calls finish only if each shared
  // submenu is counted once.
  const json too_many = {{"error", "a menu can't show more than 1024 entries"}};
  // Appending level 40 to itself would make a cycle, and this is refused before any count.
  EXPECT_EQ(result[0], (json{{"error", "a menu can't hold itself"}}));
  EXPECT_EQ(result[1], too_many);
  EXPECT_EQ(result[2], too_many);
  EXPECT_EQ(result[3], too_many);
  // Level 8 shows 511 submenus plus 256 items, 767 entries, under 1024.
  EXPECT_TRUE(result[4].contains("ok")) << result[4];
}

TEST_F(LimitsTest, TextsPastTheirBoundsAreRefusedAndTextsAtThemShown) {
  auto result = eval(R"(
    const item = (await call('plugin:menu|new', {kind: 'MenuItem', options: {text: at, id: at}})).ok[0];
    const tray = await call('plugin:tray|new', {options: {id: 'long', title: at, tooltip: at}});
    const results = [
      await call('plugin:menu|new', {kind: 'MenuItem', options: {text: over}}),
      await call('plugin:menu|new', {kind: 'Check', options: {id: over, checked: true}}),
      await call('plugin:menu|new', {kind: 'MenuItem', options: {accelerator: over}}),
      await call('plugin:menu|set_text', {rid: item, text: over}),
      await call('plugin:menu|set_text', {rid: item, text: 'a' + '\u0301'.repeat(31)}),
      await call('plugin:menu|set_accelerator', {rid: item, accelerator: over}),
      await call('plugin:tray|new', {options: {title: over}}),
      await call('plugin:tray|new', {options: {tooltip: over}}),
      await call('plugin:tray|set_title', {rid: tray.ok[0], title: over}),
      await call('plugin:tray|set_tooltip', {rid: tray.ok[0], tooltip: over}),
      await call('plugin:webview|create_webview_window', {options: {label: 'long', visible: false, title: over}}),
    ];
    const shown = [
      tray,
      await call('plugin:menu|set_text', {rid: item, text: at}),
      await call('plugin:webview|create_webview_window', {options: {label: 'long', visible: false, title: at}}),
    ];
    await call('plugin:tray|remove_by_id', {id: 'long'});
    await call('plugin:resources|close', {rid: item});
    return {results, shown};
  )");
  // Builds the expected error for one named text past 4096 bytes.
  auto longer = [](const std::string& what) { return json{{"error", what + " is longer than 4096 bytes"}}; };
  EXPECT_EQ(result["results"], (json{longer("the menu item's text"),
                                     longer("the menu item's id"),
                                     longer("the menu item's accelerator"),
                                     longer("the menu item's text"),
                                     {{"error", "the menu item's text has more than 30 combining marks in a row"}},
                                     longer("the menu item's accelerator"),
                                     longer("the tray icon's title"),
                                     longer("the tray icon's tooltip"),
                                     longer("the tray icon's title"),
                                     longer("the tray icon's tooltip"),
                                     longer("the window's title")}));
  for (const auto& shown : result["shown"]) EXPECT_TRUE(shown.contains("ok")) << shown.dump().substr(0, 200);
  auto window = harness->app().window("long");
  ASSERT_TRUE(window);
  // The 4096-byte title is shown whole, not cut.
  EXPECT_EQ(std::string(gtk_window_get_title(window->gtk_window())), std::string(4096, 't'));
  // The "long" window is closed here, since TearDown only closes the projector.
  destroy("long");
}

TEST_F(LimitsTest, AWebViewKeepsABoundedNumberOfMenusAndMenuText) {
  open("projector");
  // Runs in the projector window, so only the menus made here count against this web view's bound.
  auto result = eval(R"(
    const submenu = (n, options) =>
        call('plugin:menu|new', {kind: 'Submenu', options: {text: 's', items: Array.from({length: n}, () => options)}});
    // Refused calls keep none of the items they made.
    const heavy = await submenu(300, {text: at});
    const counted = await submenu(5000, {});
    const full = await submenu(4095, {});
    const oneMore = await call('plugin:menu|new', {kind: 'MenuItem', options: {}});
    // Closing a handle ends the menu unless something else holds it.
    await call('plugin:resources|close', {rid: full.ok[0]});
    const room = await call('plugin:menu|new', {kind: 'MenuItem', options: {}});
    return {heavy, counted, full: full.ok !== undefined, oneMore, room: room.ok !== undefined};
  )",
                     "projector");
  ASSERT_TRUE(result.contains("heavy")) << result.dump().substr(0, 500);
  // 300 items of 4096 bytes make 1228800 bytes, past 1 MiB (1048576).
  EXPECT_EQ(result["heavy"], (json{{"error", "the menus of a web view can't hold more than 1 MiB of text"}}));
  const json too_many = {{"error", "a web view can't hold more than 4096 menus and menu items"}};
  // 5000 items are past 4096; refused calls keep none, so the count stays at zero.
  EXPECT_EQ(result["counted"], too_many);
  // 4095 items plus their submenu make exactly 4096, which is accepted.
  EXPECT_EQ(result["full"], true);
  EXPECT_EQ(result["oneMore"], too_many);
  // Closing the submenu's only handle releases all 4096, leaving room again.
  EXPECT_EQ(result["room"], true);
}

TEST_F(LimitsTest, AShownMenuStaysWithinItsBoundsAsItChanges) {
  open("projector");
  auto result = eval(R"(
    const make = async (kind, options) => (await call('plugin:menu|new', {kind, options})).ok[0];
    const x = await make('MenuItem', {text: at});
    const y = await make('MenuItem', {text: 'y'});
    const s = await make('Submenu', {text: '', items: [...Array(15).fill(x), y]});
    const show = async (items) => call('plugin:menu|set_as_window_menu', {rid: await make('Menu', {items})});
    // 16 entries of 4 KiB show 64 KiB of text: at the bound. Any more is refused,
    // whether the menu is shown so or grows so while shown.
    const wider = await show([s, x]);
    const shown = await show([s]);
    const z = await make('MenuItem', {text: ''});
    // 64 x 65 entries, sharing one item.
    const e = await make('MenuItem', {text: ''});
    const u = await make('Submenu', {text: '', items: Array(64).fill(e)});
    const t = await make('Submenu', {text: '', items: Array(64).fill(u)});
    const changes = [
      await call('plugin:menu|append', {rid: s, items: [x]}),
      await call('plugin:menu|insert', {rid: s, items: [t], position: 0}),
      await call('plugin:menu|append', {rid: s, items: [z]}),
      await call('plugin:menu|set_text', {rid: y, text: at}),
      await call('plugin:menu|set_text', {rid: z, text: 'z'}),
      await call('plugin:menu|set_text', {rid: y, text: 'y'}),
    ];
    const items = (await call('plugin:menu|items', {rid: s})).ok.map(i => i[0]);
    return {wider, shown, changes, items: items.length, last: items.at(-1) === z};
  )",
                     "projector");
  // s shows 15 copies of x at 4096 bytes plus 'y': 61441 bytes. Showing one more x, or appending
  // it to s, gives 65537, one past the bound.
  const json text = {{"error", "a menu can't show more than 65536 bytes of text"}};
  ASSERT_TRUE(result.contains("wider")) << result.dump().substr(0, 500);
  EXPECT_EQ(result["wider"], text);
  EXPECT_EQ(result["shown"], (json{{"ok", nullptr}}));
  const json ok = {{"ok", nullptr}};
  // t would show 64 + 64*64 = 4160 entries, past 1024. The text '' for z adds nothing, and
  // shrinking y back is accepted.
  EXPECT_EQ(result["changes"], (json{text, {{"error", "a menu can't show more than 1024 entries"}}, ok, ok, text, ok}));
  // Of the changes, only the append of z grew s: 15 x, y and z make 17 items, with z last.
  EXPECT_EQ(result["items"], 17);
  EXPECT_EQ(result["last"], true);
}

}  // namespace
}  // namespace quill
