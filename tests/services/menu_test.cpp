// Native menus built from the page of the real window: read back through the
// service, shown as the window's menu bar and as a pop-up, and activated.
#include "shell/services/menu.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/services/menu_accelerator.hpp"
#include "support/png.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

// Prepended to every eval body. `menu` turns a failed invoke into {error} data so a test can
// inspect refusals, while `must` throws with the command name so a failing step aborts the script.
// The handler setup runs only once per page, because the app is shared across tests. Every later
// eval reuses the same callback, which pushes each reported item id into window.menuEvents.
const char* helpers = R"(
  const menu = async (cmd, args) => {
    try { return {ok: await window.__SHELL__.invoke('plugin:menu|' + cmd, args)}; } catch (e) { return {error: e}; }
  };
  const must = async (cmd, args) => {
    const r = await menu(cmd, args);
    if (r.error !== undefined) throw new Error(cmd + ': ' + r.error);
    return r.ok;
  };
  if (!window.menuEvents) {
    window.menuEvents = [];
    window.menuHandler = '__CHANNEL__:' + window.__SHELL__.transformCallback(id => window.menuEvents.push(id));
  }
)";

// gtk_container_get_children returns a fresh list that the caller must free. The widgets
// themselves are not owned, so only the list is freed after copying the pointers out.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// Items with an accelerator or an icon hold a box rather than a bare label, and the label is the
// box's last child. Anything without a label, such as a separator, gives "".
std::string label_of(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_BOX(child)) child = children(child).back();
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// All tests share one app and page through `harness`, so events, menus and popups left by one test
// can still be there in the next.
class MenuTest : public test::SharedAppTest {
 protected:
  json eval(const std::string& body) { return harness->eval(std::string(helpers) + body); }
  // splice(0) empties the page's list and returns what it held, so each event is returned by at
  // most one call.
  json events() { return harness->eval("return window.menuEvents.splice(0);"); }
  // Waits for `count` more menu events (or the time given) and gives them.
  json wait_for_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Each events() call drains the page, so arrivals are collected here across polls. On timeout
    // the partial list is returned, and the comparison then shows exactly what was missing.
    json seen = json::array();
    harness->pump_until(
        [&] {
          for (auto& e : events()) seen.push_back(e);
          return seen.size() >= count;
        },
        timeout);
    return seen;
  }
  // The events that arrive before a marker item, chosen now, reports itself.
  // Events arrive in the order sent, so these are all that came before.
  json events_before_marker() {
    // Proving that no event came needs a known later event. A one-item menu with the same handler
    // is popped up and its item chosen, and anything reported before "marker" was reported
    // earlier.
    eval(R"(const [marker] = await must('new', {kind: 'Menu', handler: window.menuHandler,
                                               options: {items: [{id: 'marker', text: 'Marker'}]}});
            await must('popup', {rid: marker, at: {x: 1, y: 1}});)");
    GtkWidget* popup = service().open_popup();
    // A string, not an array, so a comparison with json::array() fails and says why.
    if (!popup) return "no marker menu";
    // TRUE deactivates the popup after the item runs, so it does not stay open for later tests.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), children(popup).front(), TRUE);
    json seen = json::array();
    harness->pump_until([&] {
      for (auto& e : events()) seen.push_back(e);
      return !seen.empty() && seen.back() == "marker";
    });
    // On timeout everything seen is returned with no marker removed, so the caller's comparison
    // fails.
    if (seen.empty() || seen.back() != "marker") return seen;
    // Drops the marker itself, which is the last element; an empty result then means no other
    // events.
    seen.erase(seen.end() - 1);
    return seen;
  }
  // The menu bar above the main window's web view, if any.
  GtkWidget* menu_bar() {
    // With a menu bar, the window's child is a box whose first child is the bar. Without one, the
    // child is not a box, or the box starts with something else.
    auto* child = gtk_bin_get_child(GTK_BIN(harness->app().window("main")->gtk_window()));
    if (!GTK_IS_BOX(child)) return nullptr;
    auto first = children(child).front();
    return GTK_IS_MENU_BAR(first) ? first : nullptr;
  }
  // Assumes the service registered as "menu" is a MenuService; the cast is unchecked.
  services::MenuService& service() { return *static_cast<services::MenuService*>(harness->app().service("menu")); }
};

// Each accepted text is compared with GTK's own parse of the expected string, so key values and
// modifier masks must match exactly. For example, in "Ctrl++" the final '+' is the key, and
// "Super+KeyK" maps to the letter k.
TEST_F(MenuTest, AcceleratorsBecomeGtkAccelerators) {
  struct Case {
    const char* text;
    const char* gtk;  // as GTK writes it; nullptr: refused
  };
  const Case cases[] = {
      {"CmdOrCtrl+Q", "<Control>q"},
      {"CommandOrControl+Shift+S", "<Shift><Control>s"},
      {"Alt+F4", "<Alt>F4"},
      {"F11", "F11"},
      {"Super+KeyK", "<Super>k"},
      {"shift+Up", "<Shift>Up"},
      {"Ctrl+Plus", "<Control>plus"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+,", "<Control>comma"},
      {"", nullptr},
      {"Ctrl+", nullptr},
      {"Ctrl+Shift", nullptr},
      {"Ctrl+Q+W", nullptr},
      {"Hyper+Q", nullptr},
      {"Ctrl+F25", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = services::parse_accelerator(c.text);
    // A refusal must start with the quoted input and then a reason; the reason's wording is not
    // checked here.
    if (!c.gtk) {
      ASSERT_FALSE(parsed);
      EXPECT_TRUE(parsed.error().starts_with("invalid accelerator `" + std::string(c.text) + "`: ")) << parsed.error();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    // Every expected string is valid GTK syntax, so these hold the reference key and mask.
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(c.gtk, &key, &mods);
    EXPECT_EQ(parsed->key, key);
    EXPECT_EQ(parsed->mods, mods);
  }
}

TEST_F(MenuTest, MenuReadsBackAndItsMenuBarFollowsChanges) {
  auto result = eval(R"(
    const [bar] = await must('new', {kind: 'Menu', handler: window.menuHandler, options: {items: [
      {id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O'},
      {id: 'grid', text: 'Grid', checked: true},
      {kind: 'Submenu', id: 'more', text: 'More', items: [{item: 'Copy'}, {item: 'Separator'}]},
    ]}});
    window.barRid = bar;
    await must('set_as_app_menu', {rid: bar});
    const before = await must('items', {rid: bar});
    const [grid] = await must('get', {rid: bar, id: 'grid'});
    const [open] = await must('get', {rid: bar, id: 'open'});
    window.gridRid = grid; window.openRid = open;
    const first = {checked: await must('is_checked', {rid: grid}), enabled: await must('is_enabled', {rid: open}),
                   text: await must('text', {rid: open})};
    await must('set_text', {rid: open, text: 'Open Pattern'});
    await must('set_checked', {rid: grid, checked: false});
    await must('set_enabled', {rid: grid, enabled: false});
    await must('set_accelerator', {rid: open, accelerator: 'Ctrl+Shift+O'});
    const [help] = await must('new', {kind: 'MenuItem', options: {id: 'help', text: 'Help'}});
    await must('append', {rid: bar, items: [help]});
    await must('prepend', {rid: bar, items: [{id: 'first', text: 'First'}]});
    await must('insert', {rid: bar, items: [[help, 'MenuItem']], position: 2});
    await must('remove', {rid: bar, item: [grid, 'Check']});
    const removed = await must('remove_at', {rid: bar, position: 0});
    const past = await must('remove_at', {rid: bar, position: 99});
    return {before, first, removed, past,
            after: {checked: await must('is_checked', {rid: grid}), enabled: await must('is_enabled', {rid: grid}),
                    text: await must('text', {rid: open})},
            ids: (await must('items', {rid: bar})).map(i => i[1]),
            missing: await must('get', {rid: bar, id: 'nothing'})};
  )");
  ASSERT_FALSE(result.contains("error")) << result;
  // `items` gives one triple per item: [resource id, id, kind].
  ASSERT_EQ(result["before"].size(), 3u);
  EXPECT_EQ(result["before"][0][1], "open");
  EXPECT_EQ(result["before"][0][2], "MenuItem");
  EXPECT_EQ(result["before"][1][2], "Check");
  EXPECT_EQ(result["before"][2][2], "Submenu");
  EXPECT_EQ(result["first"], (json{{"checked", true}, {"enabled", true}, {"text", "Open"}}));
  EXPECT_EQ(result["after"], (json{{"checked", false}, {"enabled", false}, {"text", "Open Pattern"}}));
  // remove_at returns the removed item. Position 0 held 'first', which prepend had put there.
  EXPECT_EQ(result["removed"][1], "first");
  // A position past the end gives null, not an error.
  EXPECT_TRUE(result["past"].is_null());
  EXPECT_TRUE(result["missing"].is_null());
  // Trace: open grid more, then append gives open grid more help, prepend gives first open grid
  // more help, insert at 2 gives first open help grid more help, remove grid gives first open help
  // more help, and remove_at 0 leaves open help more help. The same help item appears twice.
  EXPECT_EQ(result["ids"], (json{"open", "help", "more", "help"}));

  // The menu bar shows the same items, in the same order, with their state.
  auto* bar = menu_bar();
  ASSERT_TRUE(bar);
  auto items = children(bar);
  // The bar mirrors the model, including the item placed twice, so there are four widgets.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(label_of(items[0]), "Open Pattern");
  EXPECT_EQ(label_of(items[1]), "Help");
  EXPECT_EQ(label_of(items[2]), "More");
  guint key = 0;
  GdkModifierType mods{};
  // The label shows the accelerator from set_accelerator, Ctrl+Shift+O, which replaced
  // CmdOrCtrl+O.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items[0]))), &key, &mods);
  EXPECT_EQ(key, GDK_KEY_o);
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  auto submenu = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[2])));
  ASSERT_EQ(submenu.size(), 2u);
  EXPECT_EQ(label_of(submenu[0]), "Copy");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(submenu[1]));
  // The web view stays in the window, below the bar.
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(harness->app().window("main")->web_view())), gtk_widget_get_parent(bar));

  // Changes to the model reach the widgets already shown.
  eval(
      "await must('set_text', {rid: window.openRid, text: 'Open…'});"
      "await must('set_enabled', {rid: window.openRid, enabled: false});");
  // `items` was read before the change, so these checks show that the existing widgets were
  // updated in place.
  EXPECT_EQ(label_of(items[0]), "Open…");
  EXPECT_FALSE(gtk_widget_get_sensitive(items[0]));
}

TEST_F(MenuTest, ActivatedItemsReachThePageAndCheckItemsFlip) {
  auto made = eval(R"(
    const [bar] = await must('new', {kind: 'Menu', handler: window.menuHandler, options: {items: [
      {id: 'save', text: 'Save', accelerator: 'CmdOrCtrl+S'}, {id: 'snap', text: 'Snap', checked: false}]}});
    await must('set_as_window_menu', {rid: bar});
    window.snapRid = (await must('get', {rid: bar, id: 'snap'}))[0];
    return bar;
  )");
  // On success the script returns the new menu's resource id.
  ASSERT_TRUE(made.is_number()) << made;
  auto items = children(menu_bar());
  ASSERT_EQ(items.size(), 2u);
  // Activating the widgets directly stands in for clicks. The events are read later by
  // wait_for_events.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  // Activation toggles the check item on by itself, with no call from the page.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  // The accelerator works in the window the bar belongs to.
  EXPECT_TRUE(
      gtk_accel_groups_activate(G_OBJECT(harness->app().window("main")->gtk_window()), GDK_KEY_s, GDK_CONTROL_MASK));
  // Two activations, then the accelerator: one "save", one "snap", then "save" again, in the order
  // sent.
  EXPECT_EQ(wait_for_events(3), (json{"save", "snap", "save"}));
  // The model on the page side sees the flip made by the widget.
  EXPECT_EQ(eval("return await must('is_checked', {rid: window.snapRid});"), true);
  // Set from the page: no event, and the widget follows.
  eval("await must('set_checked', {rid: window.snapRid, checked: false});");
  // set_checked from the page updates the widget at once.
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  // Unlike a click, the change set from the page reports no event, which the marker proves.
  EXPECT_EQ(events_before_marker(), json::array());
}

TEST_F(MenuTest, PopupShowsTheMenuAndClosesAfterAnItemRuns) {
  auto made = eval(R"(
    const [popup] = await must('new', {kind: 'Menu', handler: window.menuHandler, options: {items: [
      {id: 'rotate', text: 'Rotate piece'}, {kind: 'Icon', id: 'mark', text: 'Mark'}]}});
    await must('popup', {rid: popup, at: {x: 20, y: 30}});
    return popup;
  )");
  ASSERT_TRUE(made.is_number()) << made;
  auto& menus = service();
  // open_popup gives the popup currently shown, or null when none is open.
  ASSERT_TRUE(menus.open_popup());
  GtkWidget* popup = menus.open_popup();
  // The popup maps only after the main loop runs, so the loop is pumped until it does.
  EXPECT_TRUE(harness->pump_until([&] { return gtk_widget_get_mapped(popup); }));
  auto items = children(popup);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(label_of(items[0]), "Rotate piece");
  EXPECT_EQ(label_of(items[1]), "Mark");
  // Choosing an item closes the menu, as a click does.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), items[0], TRUE);
  // Closing happens through the main loop, after which the service no longer reports an open
  // popup.
  EXPECT_TRUE(harness->pump_until([&] { return menus.open_popup() == nullptr; }));
  EXPECT_EQ(wait_for_events(1), json::array({"rotate"}));
  // At the pointer when no place is given.
  EXPECT_FALSE(eval("return await menu('popup', {rid: " + made.dump() + "});").contains("error"));
  EXPECT_TRUE(menus.open_popup());
}

TEST_F(MenuTest, PredefinedItemsActOnTheirWindowInsteadOfReportingEvents) {
  // The selection is cleared first, so a non-empty selection afterwards can only come from the
  // item.
  auto made = eval(R"(
    window.getSelection().removeAllRanges();
    const [popup] = await must('new', {kind: 'Menu', handler: window.menuHandler,
                                       options: {items: [{item: 'SelectAll'}]}});
    await must('popup', {rid: popup, at: {x: 5, y: 5}});
    return popup;
  )");
  ASSERT_TRUE(made.is_number()) << made;
  auto items = children(service().open_popup());
  ASSERT_EQ(items.size(), 1u);
  // The label comes from the predefined item itself; the page gave no text.
  EXPECT_EQ(label_of(items[0]), "Select All");
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(service().open_popup()), items[0], TRUE);
  // The item acts on the page through the window, and the selection appears only after the loop
  // runs.
  EXPECT_TRUE(harness->pump_until(
      [&] { return harness->eval("return window.getSelection().toString().length > 0;") == true; }));
  // A predefined item reports nothing to the handler.
  EXPECT_EQ(events_before_marker(), json::array());
}

TEST_F(MenuTest, DefaultMenuHasTheStandardSubmenus) {
  auto result = eval(R"(
    const [rid] = await must('create_default', {});
    const items = await must('items', {rid});
    const texts = [];
    for (const [item] of items) texts.push(await must('text', {rid: item}));
    const edit = await must('items', {rid: items[1][0]});
    return {texts, edit: edit.map(i => i[2])};
  )");
  // Texts are fetched one by one through each submenu's resource id, which is the first element of
  // each triple.
  EXPECT_EQ(result["texts"], (json{"File", "Edit", "View", "Window", "Help"}));
  // items[1] is the Edit submenu; element 2 of each of its triples is the item kind.
  EXPECT_EQ(result["edit"].size(), 7u);
  EXPECT_EQ(result["edit"][0], "Predefined");
}

TEST_F(MenuTest, IconBytesAreDecodedAwayFromTheWindow) {
  // Seconds to decode; sent as base64 to keep the script small.
  auto large = test::grey_png(16384, 16380);
  // g_char_ptr owns and frees the base64 string; freeing the PNG bytes right after keeps only one
  // large copy alive during the eval.
  g_char_ptr encoded(g_base64_encode(large.data(), large.size()));
  large = {};
  // `track` records the order in which answers arrive. set_icon is started without waiting and
  // `text` is awaited next, so if decoding held up the window, "icon" would come first.
  auto result = harness->eval(std::string(helpers) + R"(
    const [item] = await must('new', {kind: 'Icon', options: {text: 'Large'}});
    const order = [];
    const track = (name, promise) => promise.then(r => { order.push(name); return r; });
    const bytes = Uint8Array.from(atob(')" +
                                  encoded.get() + R"('), c => c.charCodeAt(0));
    const icon = track('icon', menu('set_icon', {rid: item, icon: bytes}));
    const text = await track('text', menu('text', {rid: item}));
    return {order, icon: await icon, text,
            wide: await menu('set_icon', {rid: item, icon: )" +
                                  test::js_bytes(test::grey_png(16385, 1, true)) + R"(})};
  )",
                              "main", std::chrono::minutes(2));
  // The dump may hold a very long value, so failure output is cut to 300 characters.
  ASSERT_TRUE(result.contains("order")) << result.dump().substr(0, 300);
  EXPECT_TRUE(result["icon"].contains("ok")) << result["icon"];
  EXPECT_EQ(result["text"]["ok"], "Large");
  // The window kept answering while the icon was decoded.
  EXPECT_EQ(result["order"], (json{"text", "icon"}));
  // Refused from the header alone: the pixels after it don't decode.
  EXPECT_EQ(result["wide"]["error"], "failed to decode image: the image is larger than 16384x16384 pixels");
}

// Two set_icon calls are in flight for one item: the large one, started first, finishes after the
// small one.
TEST_F(MenuTest, IconCallsOfAnItemTakeEffectInTheOrderMade) {
  // A second to decode, against a small picture that decodes at once.
  auto large = test::js_base64_bytes(test::grey_png(8192, 8192));
  auto made = harness->eval(std::string(helpers) + R"(
    const [popup] = await must('new', {kind: 'Menu', options: {items: [{kind: 'Icon', id: 'mark', text: 'Mark'}]}});
    const [[item]] = await must('items', {rid: popup});
    const answers = await Promise.all([menu('set_icon', {rid: item, icon: )" +
                                large + R"(}),
                                       menu('set_icon', {rid: item, icon: )" +
                                test::js_bytes(test::grey_png(2, 3)) + R"(})]);
    await must('popup', {rid: popup, at: {x: 5, y: 5}});
    return answers;
  )",
                            "main", std::chrono::minutes(2));
  ASSERT_TRUE(made.is_array()) << made.dump().substr(0, 300);
  // The first finished last: dropped, and answered.
  EXPECT_TRUE(made[0]["ok"].is_null()) << made[0];
  EXPECT_TRUE(made[1]["ok"].is_null()) << made[1];
  GtkWidget* popup = service().open_popup();
  ASSERT_TRUE(popup);
  auto items = children(popup);
  ASSERT_EQ(items.size(), 1u);
  // An icon item's child is a box whose first child is the image.
  auto* image = GTK_IMAGE(children(gtk_bin_get_child(GTK_BIN(items[0]))).front());
  GdkPixbuf* shown = gtk_image_get_pixbuf(image);
  ASSERT_TRUE(shown);
  // 2x3 is the later call's picture, so the slower, earlier decode did not overwrite it.
  EXPECT_EQ(gdk_pixbuf_get_width(shown), 2);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), 3);
  // Closes the popup so the shared app starts the next test with none open.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));
}

TEST_F(MenuTest, BadRequestsAreRefusedWithTheirReasons) {
  // Each bad call uses `menu`, so every refusal comes back in order as data. The setup nests sub
  // inside inner, so appending inner to sub would make sub contain itself.
  auto result = eval(R"(
    const [bar] = await must('new', {kind: 'Menu'});
    const [sub] = await must('new', {kind: 'Submenu', options: {text: 'Sub'}});
    const [inner] = await must('new', {kind: 'Submenu', options: {text: 'Inner', items: [sub]}});
    const [item] = await must('new', {kind: 'MenuItem', options: {text: 'Item'}});
    return [
      await menu('new', {kind: 'Gadget'}),
      await menu('new', {kind: 'Predefined', options: {item: 'Teleport'}}),
      await menu('new', {kind: 'MenuItem', options: {accelerator: 'Ctrl+Nothing'}}),
      await menu('new', {kind: 'MenuItem', options: {text: 7}}),
      await menu('append', {rid: bar, items: [bar]}),
      await menu('append', {rid: sub, items: [inner]}),
      await menu('append', {rid: item, items: []}),
      await menu('insert', {rid: bar, items: [item], position: 5}),
      await menu('remove', {rid: bar, item: item}),
      await menu('is_checked', {rid: item}),
      await menu('text', {rid: bar}),
      await menu('set_icon', {rid: item, icon: null}),
      await menu('set_as_app_menu', {rid: sub}),
      await menu('set_as_window_menu', {rid: bar, window: 'nowhere'}),
      await menu('text', {rid: 424242}),
      await menu('append', {rid: bar, items: [424242]}),
      await menu('popup', {rid: bar, at: {x: 'left'}}),
      await menu('new', [1, 2]),
      await menu('append', [bar]),
    ];
  )");
  ASSERT_TRUE(result.is_array()) << result;
  // Matched as substrings. Entries ending in ": " check the prefix and leave the parser's detail
  // after it unchecked.
  const char* expected[] = {
      "unknown menu item kind `Gadget`",
      "unknown predefined menu item `Teleport`",
      "invalid accelerator `Ctrl+Nothing`: unknown key `Nothing`",
      "invalid args `options` for command `new`: `text`: ",
      "a Menu can't be an item of another menu",
      "a menu can't hold itself",
      "holds no items",
      "position 5 is out of range for a menu of 0 items",
      "the item is not in this menu",
      "is not a check item",
      "is a Menu: it has no text",
      "is not an icon item",
      "is not a Menu",
      "window not found: nowhere",
      "invalid resource id 424242",
      "invalid resource id 424242",
      "invalid args `at` for command `popup`: expected { x, y }",
      "invalid args `kind` for command `new`: ",
      "invalid args `rid` for command `append`: ",
  };
  // Equal counts keep each request paired with its expected reason by index.
  ASSERT_EQ(result.size(), std::size(expected));
  for (std::size_t i = 0; i < result.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(result[i].contains("error")) << result[i];
    EXPECT_NE(result[i]["error"].get<std::string>().find(expected[i]), std::string::npos) << result[i]["error"];
  }
}

}  // namespace
}  // namespace quill
