// Status icons made from the page of the real window. The test's session bus
// has no StatusNotifier host, so the indicator runs on its fallback; what the
// service hands it (icon files, texts, status, menu) is checked directly.
#include "shell/services/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/application.hpp"
#include "support/png.hpp"
#include "support/shared_app.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The `tray` helper turns a refused command into an {error} object instead of a rejection, so one
// script can collect several failures. `must` throws with the command's name, so a failing setup
// step ends the script. `image` asks the image plugin for a w×h picture with every byte set to 200
// and gives back that call's promise, which callers await to get the image to pass as `icon`.
const char* helpers = R"(
  const tray = async (cmd, args) => {
    try { return {ok: await window.__SHELL__.invoke('plugin:tray|' + cmd, args)}; } catch (e) { return {error: e}; }
  };
  const must = async (cmd, args) => {
    const r = await tray(cmd, args);
    if (r.error !== undefined) throw new Error(cmd + ': ' + r.error);
    return r.ok;
  };
  const image = (w, h) => window.__SHELL__.invoke('plugin:image|new',
      {rgba: new Uint8Array(w * h * 4).fill(200), width: w, height: h});
)";

// Width and height of a PNG file; {0, 0} when it does not decode.
std::pair<int, int> png_size(const std::string& path) {
  // No GError is asked for, so why decoding failed is lost. A missing file and a file that is not
  // an image both give {0, 0}, which no size tested here equals.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (!pixbuf) return {0, 0};
  std::pair<int, int> size{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  g_object_unref(pixbuf);
  return size;
}

// Returns the text of each menu item in menu order. An item whose child is not a label adds "", so
// every item keeps its position in the result.
std::vector<std::string> labels(GtkMenu* menu) {
  std::vector<std::string> out;
  // GTK hands over a new list that the caller must free. Each label's text is copied into a
  // std::string before the list is freed below.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    out.push_back(GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "");
  }
  g_list_free(items);
  return out;
}

// Every eval gets the JS helpers prepended. tray() asks the application for its "tray" service and
// casts it to TrayService; it yields an empty pointer once an id is removed.
class TrayTest : public test::SharedAppTest {
 protected:
  json eval(const std::string& body) { return harness->eval(std::string(helpers) + body); }
  std::shared_ptr<const services::TrayIcon> tray(const std::string& id) {
    // The static_cast relies on the service registered under "tray" being a TrayService.
    return static_cast<services::TrayService*>(harness->app().service("tray"))->tray(id);
  }
};

TEST_F(TrayTest, TrayIconIsCreatedAndChanged) {
  // The page's folder for icon files lies where its file access reaches.
  const fs::path icons = fs::path(std::getenv("HOME")) / "Documents/Quillory icons";
  // The menu is made first because `new` takes its resource id. The tray's rid is kept on `window`
  // so later eval scripts, which share no variables, can reach it. json(...).dump() writes the
  // folder, which contains a space, as a quoted and escaped JS string.
  auto made = eval(R"(
    const [menu] = await window.__SHELL__.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
        {id: 'show', text: 'Show Quillory'}, {id: 'quit', item: 'Quit'}]}});
    const [rid, id] = await must('new', {options: {id: 'cutting', tooltip: 'Quillory', title: 'Cutting',
        menu, tempDirPath: )" +
                   json(icons.string()).dump() + R"(}});
    window.trayRid = rid;
    return id;
  )");
  // The id given in the options comes back as the second element of the [rid, id] pair.
  ASSERT_EQ(made, "cutting");
  auto icon = tray("cutting");
  ASSERT_TRUE(icon && icon->indicator);
  // The checks below read icon_file and the flags through this same pointer, so they rely on the
  // service updating this TrayIcon in place rather than replacing it.
  auto* indicator = icon->indicator.get();
  // Without an icon of its own the tray shows the application's.
  auto first_file = icon->icon_file;
  EXPECT_EQ(fs::path(first_file).parent_path(), icons);
  EXPECT_EQ(png_size(first_file), (std::pair{32, 32}));
  // The tooltip "Quillory" becomes the indicator's title.
  EXPECT_STREQ(app_indicator_get_title(indicator), "Quillory");
  // The tray's title "Cutting" becomes the indicator's label.
  EXPECT_STREQ(app_indicator_get_label(indicator), "Cutting");
  // A new tray is visible, which shows as ACTIVE.
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  EXPECT_EQ(labels(app_indicator_get_menu(indicator)), (std::vector<std::string>{"Show Quillory", "Quit"}));

  // An image rid, then PNG bytes: each a new file, the old one gone.
  eval("await must('set_icon', {rid: window.trayRid, icon: await image(2, 3)});");
  // The file name changes with every icon, so the indicator sees a new name rather than a
  // rewritten file.
  auto second_file = icon->icon_file;
  EXPECT_NE(second_file, first_file);
  EXPECT_FALSE(fs::exists(first_file));
  EXPECT_EQ(png_size(second_file), (std::pair{2, 3}));
  // The indicator finds the icon by name in a theme path: the folder is the path and the file's
  // stem is the icon name.
  EXPECT_EQ(fs::path(app_indicator_get_icon_theme_path(indicator)), icons);
  EXPECT_EQ(fs::path(second_file).stem().string(), app_indicator_get_icon(indicator));

  // A picture larger than a panel shows is written scaled, its shape kept.
  eval("await must('set_icon', {rid: window.trayRid, icon: await image(1024, 512)});");
  // 1024×512 becomes 256×128: both sides are divided by 4, so the 2:1 shape stays.
  EXPECT_EQ(png_size(icon->icon_file), (std::pair{256, 128}));
  // Setting a small icon again makes second_file name a file that the next step must delete.
  eval("await must('set_icon', {rid: window.trayRid, icon: await image(2, 3)});");
  second_file = icon->icon_file;

  // A 5×4 RGBA picture is encoded as PNG bytes here, so set_icon_with_as_template gets raw file
  // bytes rather than an image rid.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 4);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes = "new Uint8Array([";
  // Each byte is cast to unsigned char so values above 127 print as 128–255 rather than negatives.
  // The trailing comma is valid in a JS array, and the closing "])" comes from the next raw
  // string.
  for (gsize i = 0; i < size; ++i) bytes += std::to_string(static_cast<unsigned char>(buffer[i])) + ",";
  g_free(buffer);
  g_object_unref(pixbuf);
  auto changed = eval(R"(
    await must('set_icon_with_as_template', {rid: window.trayRid, icon: )" +
                      bytes + R"(]), asTemplate: true});
    await must('set_visible', {rid: window.trayRid, visible: false});
    await must('set_title', {rid: window.trayRid, title: null});
    await must('set_tooltip', {rid: window.trayRid, tooltip: 'Projecting'});
    await must('set_show_menu_on_left_click', {rid: window.trayRid, onLeft: false});
    await must('set_menu', {rid: window.trayRid, menu: null});
    return await must('get_by_id', {id: 'cutting'});
  )");
  // get_by_id answers with a number, which is used further down as a handle to the same tray.
  ASSERT_TRUE(changed.is_number()) << changed;
  EXPECT_FALSE(fs::exists(second_file));
  EXPECT_EQ(png_size(icon->icon_file), (std::pair{5, 4}));
  EXPECT_TRUE(icon->icon_as_template);
  EXPECT_FALSE(icon->menu_on_left_click);
  // set_visible false shows as PASSIVE, not as a removed indicator.
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_PASSIVE);
  auto* label = app_indicator_get_label(indicator);
  // A null title clears the label; either no label or an empty one is accepted.
  EXPECT_TRUE(!label || !*label) << label;
  // The indicator's title now carries the new tooltip.
  EXPECT_STREQ(app_indicator_get_title(indicator), "Projecting");
  // A null menu leaves the indicator with a menu that has no items.
  EXPECT_TRUE(labels(app_indicator_get_menu(indicator)).empty());

  // Removed: its file goes, and every handle to it fails from then on.
  auto last_file = icon->icon_file;
  // `tray`, not `must`, is used for the last two calls so that their outcomes come back as data.
  auto after = eval(
      "await must('remove_by_id', {id: 'cutting'});"
      "return [await tray('get_by_id', {id: 'cutting'}), await tray('set_visible', {rid: " +
      changed.dump() + ", visible: true})];");
  // get_by_id answers null for an id that is gone, rather than an error.
  EXPECT_TRUE(after[0]["ok"].is_null()) << after;
  // A handle taken before removal is refused, and the error names the tray.
  EXPECT_EQ(after[1]["error"], "the tray icon `cutting` was removed");
  EXPECT_FALSE(fs::exists(last_file));
  EXPECT_FALSE(tray("cutting"));
}

// Without a tempDirPath, the tray writes into a folder it makes for itself.
TEST_F(TrayTest, TrayIconsWithoutAFolderUseTheirOwn) {
  // With no options, the service picks the id.
  auto id = eval("const [rid, id] = await must('new', {}); return id;");
  ASSERT_TRUE(id.is_string()) << id;
  auto icon = tray(id.get<std::string>());
  ASSERT_TRUE(icon);
  EXPECT_TRUE(fs::path(icon->icon_file).parent_path().filename().string().starts_with("quillory-tray-"));
  EXPECT_TRUE(fs::exists(icon->icon_file));
  // id.dump() quotes the generated id as a JS string.
  eval("await must('remove_by_id', {id: " + id.dump() + "});");
  EXPECT_FALSE(fs::exists(icon->icon_file));
}

TEST_F(TrayTest, ALinkRenamedIntoTheFoldersPlaceGetsNoIcons) {
  const fs::path home = std::getenv("HOME");
  const fs::path held = home / "Documents/swapped icons";
  const fs::path moved = home / "Documents/swapped icons moved";
  // The folder the link will point to. Its staying empty shows that no icon was written through
  // the link.
  const fs::path denied = home / ".config/autostart";
  fs::create_directories(denied);
  auto made =
      eval("const [rid] = await must('new', {options: {id: 'swapped', tempDirPath: " + json(held.string()).dump() +
           "}}); window.swapRid = rid; return rid;");
  ASSERT_TRUE(made.is_number()) << made;
  auto icon = tray("swapped");
  ASSERT_TRUE(icon);
  // The first file's name is kept to check that it is removed from the moved folder.
  const auto first = fs::path(icon->icon_file).filename();

  // The folder moves away and a link to a denied folder takes its name.
  fs::rename(held, moved);
  // The link is made under another name and then renamed, so `held` goes straight from absent to a
  // link in one rename.
  fs::create_directory_symlink(denied, home / "Documents/autostart link");
  fs::rename(home / "Documents/autostart link", held);
  // Both calls go in one script through `tray`, so the second still runs if the first fails.
  auto result = eval(
      "return [await tray('set_icon', {rid: window.swapRid, icon: await image(2, 3)}),"
      " await tray('set_temp_dir_path', {rid: window.swapRid, path: " +
      json(held.string()).dump() + "})];");
  ASSERT_TRUE(result.is_array()) << result;
  // set_icon still succeeds after the swap, because it writes to the folder the tray already
  // holds.
  EXPECT_TRUE(result[0]["ok"].is_null()) << result[0];
  EXPECT_TRUE(fs::is_empty(denied));
  // The new icon lands in the folder the tray holds; the one it replaced goes from there.
  const auto second = fs::path(icon->icon_file).filename();
  EXPECT_EQ(png_size((moved / second).string()), (std::pair{2, 3}));
  EXPECT_FALSE(fs::exists(moved / first));
  // Named again, the folder is tested again.
  EXPECT_EQ(result[1]["error"], "forbidden path: " + held.string());

  eval("await must('remove_by_id', {id: 'swapped'});");
  EXPECT_FALSE(fs::exists(moved / second));
  EXPECT_TRUE(fs::is_empty(denied));
}

TEST_F(TrayTest, IconCallsTakeEffectInTheOrderMade) {
  // A second to decode, against a small image that needs none.
  auto large = test::js_base64_bytes(test::grey_png(8192, 8192));
  // harness->eval is called directly to give this script a two-minute limit on window "main". All
  // four commands are sent before any answer is awaited, and Promise.all returns the answers in
  // call order.
  auto result = harness->eval(std::string(helpers) + R"(
    const [rid] = await must('new', {options: {id: 'ordered'}});
    const calls = [tray('set_icon_with_as_template', {rid, icon: )" +
                                  large + R"(, asTemplate: true}),
                   tray('set_icon', {rid, icon: await image(2, 3)}),
                   tray('set_icon_as_template', {rid, asTemplate: false}),
                   tray('set_icon', {rid, icon: new TextEncoder().encode('/* XPM */')})];
    return await Promise.all(calls);
  )",
                              "main", std::chrono::minutes(2));
  ASSERT_TRUE(result.is_array()) << result.dump().substr(0, 300);
  // The first finished last: dropped, and answered.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(result[i]["ok"].is_null()) << result[i];
  // The XPM text is rejected by the decoder, not at argument parsing.
  EXPECT_EQ(result[3]["error"], "failed to decode image: unsupported image format");
  auto icon = tray("ordered");
  ASSERT_TRUE(icon);
  // The end state comes from the second call's 2×3 image and the third call's asTemplate false.
  // The late large template icon overwrote neither.
  EXPECT_EQ(png_size(icon->icon_file), (std::pair{2, 3}));
  EXPECT_FALSE(icon->icon_as_template);
  eval("await must('remove_by_id', {id: 'ordered'});");
}

TEST_F(TrayTest, BadRequestsAreRefusedWithTheirReasons) {
  // Icon files may not go where the page's file access can't reach.
  const std::string ssh_icons = std::string(std::getenv("HOME")) + "/.ssh/icons";
  // One script gathers every refusal through `tray`, so one bad call does not stop the rest.
  auto result = eval(R"(
    const [rid] = await must('new', {options: {id: 'twice'}});
    return [
      await tray('new', {options: {id: 'twice'}}),
      await tray('set_temp_dir_path', {rid, path: 'relative/icons'}),
      await tray('set_temp_dir_path', {rid, path: )" +
                     json(ssh_icons).dump() + R"(}),
      await tray('set_icon', {rid, icon: new Uint8Array([1, 2, 3])}),
      await tray('set_icon', {rid, icon: 'icon.png'}),
      await tray('set_menu', {rid, menu: rid}),
      await tray('set_visible', {rid: 424242, visible: true}),
      await tray('new', {options: {id: 'bad', menu: 424242}}),
      await tray('remove_by_id', {id: 'never-made'}),
      await tray('new', ['options']),
      await tray('new', {options: {id: 'wide'}, icon: )" +
                     test::js_bytes(test::grey_png(16385, 1, true)) + R"(}),
    ];
  )");
  ASSERT_TRUE(result.is_array()) << result;
  EXPECT_EQ(result[0]["error"], "a tray icon with the id `twice` already exists");
  EXPECT_EQ(result[1]["error"], "the tray's folder must be an absolute path: relative/icons");
  EXPECT_EQ(result[2]["error"], "forbidden path: " + ssh_icons);
  // Not even the parent .ssh folder is created when the path is refused.
  EXPECT_FALSE(fs::exists(fs::path(ssh_icons).parent_path()));
  // Removing element 2 moves every later answer down by one: the bytes [1, 2, 3] answer, third in
  // the call list, is now at index 2.
  result.erase(2);
  EXPECT_TRUE(result[2]["error"].get<std::string>().starts_with("failed to decode image: ")) << result[2];
  // A string is refused as an icon while the arguments are parsed, before any file is read.
  EXPECT_TRUE(result[3]["error"].get<std::string>().starts_with("invalid args `icon` for command `set_icon`"));
  // A tray's rid is not accepted where a menu is expected.
  EXPECT_TRUE(result[4]["error"].get<std::string>().starts_with("invalid args `menu` for command `set_menu`"));
  EXPECT_EQ(result[5]["error"], "invalid resource id 424242");
  // An unknown menu rid in `new` is an argument error.
  EXPECT_TRUE(result[6]["error"].get<std::string>().starts_with("invalid args `menu` for command `new`"));
  // Removing an id that never existed answers null rather than an error.
  EXPECT_TRUE(result[7]["ok"].is_null());
  // Arguments that are no object count as none.
  EXPECT_TRUE(result[8]["ok"].is_array()) << result[8];
  // No tray is left behind by the refused `new`.
  EXPECT_FALSE(tray("bad"));
  // Refused from the header alone: the pixels after it don't decode.
  EXPECT_EQ(result[9]["error"], "failed to decode image: the image is larger than 16384x16384 pixels");
  EXPECT_FALSE(tray("wide"));
}

}  // namespace
}  // namespace quill
