/*
 * Runs tray icons as app indicators. create reads and checks every option before building
 * anything, writes the icon as a fresh PNG file in a held folder, and gives the page a TrayHandle
 * rid along with the id. Trays live in trays_ keyed by id, and page handles share them, so remove
 * tears down a tray's indicator, menu and icon file while handles may still point at it. Calls
 * that carry icon bytes first go through decode_bytes_first and are then answered from the same
 * command table.
 */
#include "shell/services/tray.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "config/constants.hpp"
#include "core/args.hpp"
#include "core/fd.hpp"
#include "core/text_bound.hpp"
#include "platform/descriptors.hpp"
#include "platform/open_no_links.hpp"
#include "shell/application.hpp"

namespace quill::services {
namespace {

using Result = std::expected<json, std::string>;

// Panels show tray icons at 16 to 48 pixels: a larger picture is written
// scaled, so neither its copy nor its encoding holds the window.
constexpr int max_icon_side = 256;

// The shared pointer keeps a TrayIcon alive after remove_by_id drops it from trays_, which is why
// on_tray tests `removed`.
class TrayHandle final : public Resource {
 public:
  explicit TrayHandle(std::shared_ptr<TrayIcon> icon) : tray(std::move(icon)) {}
  const std::shared_ptr<TrayIcon> tray;
};

// A new file of our own each time (never one that exists, never through a
// link): hosts cache icons by name, and the folder may be the page's choice.
// Gives its name in the folder.
std::expected<std::string, std::string> write_png(const HeldFolder& folder, GdkPixbuf* pixbuf) {
  g_error_ptr error;
  gchar* buffer = nullptr;
  gsize size = 0;
  // The whole PNG is encoded in memory first, so an encoding failure leaves no file behind.
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", error.out(), nullptr))
    return std::unexpected("can't encode the tray icon: " + error_text(error));
  g_char_ptr owned(buffer);
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int failed = EEXIST;
  // Up to 100 random six-character names are tried. O_EXCL makes an existing name fail with
  // EEXIST, and only that error tries again; any other open failure ends the loop and is reported.
  for (int attempt = 0; attempt < 100 && failed == EEXIST; ++attempt) {
    std::string name = "tray-icon-";
    for (int i = 0; i < 6; ++i) name += letters[g_random_int_range(0, static_cast<gint32>(letters.size()))];
    name += ".png";
    auto fd = platform::open_no_links_at(folder.fd.get(), name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) {
      failed = fd.error();
      continue;
    }
    // A nonzero result is an error code. The descriptor is closed and the partly written file
    // removed before the error is reported.
    if (int written = write_all(fd->get(), {reinterpret_cast<const std::uint8_t*>(buffer), size})) {
      fd->reset();
      unlinkat(folder.fd.get(), name.c_str(), 0);
      return std::unexpected("can't write the tray icon " + folder.path + "/" + name + ": " + g_strerror(written));
    }
    return name;
  }
  return std::unexpected("can't write the tray icon in " + folder.path + ": " + g_strerror(failed));
}

// The title shows beside the icon and the tooltip over it: both are laid out.
std::expected<void, std::string> check_tray_text(const std::optional<std::string>& text, bool title) {
  return check_text(text.value_or(""), max_short_text, title ? "the tray icon's title" : "the tray icon's tooltip");
}

// Null means no menu and gives an empty pointer. Anything else must be an unsigned integer that
// fits in 32 bits and names a MenuNode container in the caller's table. A negative or fractional
// value becomes UINT64_MAX, so it fails the range test.
std::expected<std::shared_ptr<MenuNode>, std::string> menu_of(const Call& call, const json& value) {
  if (value.is_null()) return std::shared_ptr<MenuNode>();
  auto rid = value.is_number_unsigned() ? value.get<std::uint64_t>() : UINT64_MAX;
  auto node =
      call.resources && rid <= UINT32_MAX ? call.resources->get_as<MenuNode>(static_cast<std::uint32_t>(rid)) : nullptr;
  if (!node || !node->is_container())
    return std::unexpected(argument_error(call.command, "menu", "expected the rid of a menu or null"));
  if (auto ok = node->check_shown_size(); !ok) return std::unexpected(ok.error());
  return node;
}

// The icon files go into a folder the page names: it must be one the page's
// file access may reach, and it is held open from here on.
std::expected<std::shared_ptr<const HeldFolder>, std::string> check_folder(const FsAccess& files,
                                                                           const std::string& given) {
  // Relative paths are refused before make_page_folder is asked.
  if (!g_path_is_absolute(given.c_str()))
    return std::unexpected("the tray's folder must be an absolute path: " + given);
  auto folder = make_page_folder(files, given);
  if (!folder) return std::unexpected(folder.error());
  return std::make_shared<const HeldFolder>(std::move(*folder));
}

}  // namespace

// Dropping the last reference also removes the indicator and the icon file.
TrayIcon::~TrayIcon() { remove(); }

// `removed` makes a second call do nothing. The icon file is unlinked relative to the held folder
// descriptor, not by its path.
void TrayIcon::remove() {
  if (removed) return;
  removed = true;
  if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator.reset();
  if (menu_widget) gtk_widget_destroy(menu_widget.get());
  menu_widget.reset();
  menu.reset();
  if (icon_folder) unlinkat(icon_folder->fd.get(), icon_name.c_str(), 0);
  icon_folder.reset();
  icon_name.clear();
  icon_file.clear();
}

TrayService::TrayService() = default;

void TrayService::attach(Application& app) {
  app_ = &app;
  files_ = fs_access_of(app);
}

// Every tray is removed first, so their icon files are gone from the service's own folder before
// AT_REMOVEDIR deletes it; a folder the page chose is left in place.
TrayService::~TrayService() {
  for (auto& [id, tray] : trays_) tray->remove();
  trays_.clear();
  if (own_temp_dir_) unlinkat(own_temp_entry_.folder.get(), own_temp_entry_.name.c_str(), AT_REMOVEDIR);
}

std::shared_ptr<const TrayIcon> TrayService::tray(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

// Only new (icon or options.icon) and the two set_icon commands (icon) carry image bytes to
// decode; every other call is answered at once.
bool TrayService::handle(Call& call) {
  const auto& key = call.bytes_key;
  bool icon_bytes = call.command == "new"
                        ? key == "icon" || key == "options.icon"
                        : key == "icon" && (call.command == "set_icon" || call.command == "set_icon_with_as_template");
  if (!icon_bytes) return answer_command(commands(), *this, call);
  decode_bytes_first(call, alive_, max_icon_side,
                     [this](Call& decoded) { answer_command(commands(), *this, decoded); });
  return true;
}

// A tray's own folder comes first; otherwise one temporary folder is made on first need and shared
// by every tray that has none.
std::expected<std::shared_ptr<const HeldFolder>, std::string> TrayService::folder_for(const TrayIcon& tray) {
  if (tray.temp_dir) return tray.temp_dir;
  if (!own_temp_dir_) {
    // Checked before anything is created, because the folder is then held open for the service's
    // lifetime.
    if (!platform::descriptors_to_spare())
      return std::unexpected(std::string("can't make the tray's folder: the host is down to its last open files"));
    g_error_ptr error;
    g_char_ptr made(g_dir_make_tmp("quillory-tray-XXXXXX", error.out()));
    if (!made) return std::unexpected("can't make the tray's folder: " + error_text(error));
    // Every later failure removes the folder just made before it reports.
    auto unopened = [&](int code) {
      g_rmdir(made.get());
      return std::unexpected(std::string("can't open the tray's folder ") + made.get() + ": " + g_strerror(code));
    };
    // The system's temporary folder may be named through a link.
    std::error_code failed;
    auto real = std::filesystem::canonical(made.get(), failed);
    if (failed) return unopened(failed.value());
    // The parent entry is kept so the destructor can remove the folder by name relative to it.
    auto entry = platform::open_parent(real.string());
    if (!entry) return unopened(entry.error());
    auto fd = platform::open_no_links_at(entry->folder.get(), entry->name, O_PATH | O_DIRECTORY);
    if (!fd) return unopened(fd.error());
    own_temp_dir_ = std::make_shared<const HeldFolder>(HeldFolder{real.string(), std::move(*fd)});
    own_temp_entry_ = std::move(*entry);
  }
  return own_temp_dir_;
}

std::expected<void, std::string> TrayService::set_icon(TrayIcon& tray, const std::shared_ptr<Image>& given) {
  auto image = given;
  // With no image, the application's default icon is built from its RGBA bytes at
  // config::icon_size square.
  if (!image) {
    const auto& icon = app_->context().default_icon;
    auto made = image_from_rgba({icon.begin(), icon.end()}, config::icon_size, config::icon_size);
    if (!made) return std::unexpected(made.error());
    image = *made;
  }
  auto pixbuf = image->icon(max_icon_side);
  if (!pixbuf) return std::unexpected(std::string("can't make the tray icon: out of memory"));
  auto folder = folder_for(tray);
  if (!folder) return std::unexpected(folder.error());
  auto file = write_png(**folder, pixbuf.get());
  if (!file) return std::unexpected(file.error());

  // The indicator looks its icon up by name in a theme folder.
  const char* dir = (*folder)->path.c_str();
  // The indicator takes a theme icon name, so "tray-icon-aB3xY9.png" becomes "tray-icon-aB3xY9".
  std::string name = file->substr(0, file->size() - 4);  // ".png"
  std::string description(config::product_name);
  if (!tray.indicator) {
    // Each new indicator gets its own id from next_indicator_; an existing indicator only has its
    // theme path changed.
    tray.indicator = g_object_ptr<AppIndicator>::adopt(
        app_indicator_new_with_path(("quillory_tray_" + std::to_string(++next_indicator_)).c_str(), name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir));
    app_indicator_set_status(tray.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  } else {
    app_indicator_set_icon_theme_path(tray.indicator.get(), dir);
  }
  app_indicator_set_icon_full(tray.indicator.get(), name.c_str(), description.c_str());
  // The old file is deleted and the tray's record switched only after the indicator shows the new
  // icon, so a failure above leaves the old icon as it was.
  if (tray.icon_folder) unlinkat(tray.icon_folder->fd.get(), tray.icon_name.c_str(), 0);
  tray.icon_file = (*folder)->path + "/" + *file;
  tray.icon_folder = *folder;
  tray.icon_name = std::move(*file);
  return {};
}

// Needs the indicator that set_icon makes. The new menu is handed over before the old widget is
// destroyed.
void TrayService::set_menu(TrayIcon& tray, std::shared_ptr<MenuNode> menu) {
  // An indicator always has a menu; "none" is an empty one.
  auto* widget = menu ? menu->build_menu() : gtk_menu_new();
  auto owned = ref_sink(widget);
  gtk_widget_show_all(widget);
  app_indicator_set_menu(tray.indicator.get(), GTK_MENU(widget));
  if (tray.menu_widget) gtk_widget_destroy(tray.menu_widget.get());
  tray.menu_widget = std::move(owned);
  tray.menu = std::move(menu);
}

// attached refuses calls before attach or without a resource table; on_tray adds the rid lookup
// and the removed test, so each command body works on a live tray.
const CommandTable<Command<TrayService>>& TrayService::commands() {
  // Every command needs the application and the calling web view's table.
  auto attached = [](auto f) -> Command<TrayService> {
    return [f](TrayService& self, Call& call) -> Result {
      if (!self.app_ || !call.resources) return std::unexpected(std::string("the tray service is not attached"));
      return f(self, call);
    };
  };
  // Commands on a tray icon the call names by its rid.
  auto on_tray = [attached](auto f) {
    return attached([f](TrayService& self, Call& call) -> Result {
      auto rid = arg<std::uint32_t>(call, "rid");
      if (!rid) return std::unexpected(rid.error());
      auto handle = call.resources->get_as<TrayHandle>(*rid);
      if (!handle) return std::unexpected("invalid resource id " + std::to_string(*rid));
      auto& tray = *handle->tray;
      if (tray.removed) return std::unexpected("the tray icon `" + tray.id + "` was removed");
      return f(self, call, tray);
    });
  };
  // Serves both get_by_id and remove_by_id, and an unknown id answers null. get_by_id adds a new
  // handle on each call. remove_by_id removes the tray, after which existing handles fail with
  // "was removed".
  auto by_id = [](TrayService& self, Call& call) -> Result {
    auto id = string_arg(call, "id");
    if (!id) return std::unexpected(id.error());
    auto it = self.trays_.find(*id);
    if (it == self.trays_.end()) return nullptr;
    if (call.command == "get_by_id") {
      auto rid = call.resources->add(std::make_shared<TrayHandle>(it->second));
      if (!rid) return std::unexpected(rid.error());
      return *rid;
    }
    it->second->remove();
    self.trays_.erase(it);
    return nullptr;
  };
  // Only set_icon_with_as_template reads asTemplate; plain set_icon leaves the template flag as it
  // is.
  auto set_icon = [](TrayService& self, Call& call, TrayIcon& tray) -> Result {
    auto image = image_arg(call, "icon", raw_arg(call, "icon"));
    if (!image) return std::unexpected(image.error());
    const bool sets_template = call.command == "set_icon_with_as_template";
    std::optional<bool> as_template;
    if (sets_template) {
      auto given = arg<bool>(call, "asTemplate");
      if (!given) return std::unexpected(given.error());
      as_template = *given;
    }
    // Only what no later call has set yet takes effect.
    if (as_template && tray.template_turns.current(call.arrival)) {
      tray.icon_as_template = *as_template;
      tray.template_turns.took_effect(call.arrival);
    }
    // An icon call already overtaken by a later one succeeds with null and changes nothing.
    if (!tray.icon_turns.current(call.arrival)) return nullptr;
    if (auto ok = self.set_icon(tray, *image); !ok) return std::unexpected(ok.error());
    tray.icon_turns.took_effect(call.arrival);
    return nullptr;
  };
  // One body for both texts: set_title sets the indicator's label and set_tooltip its title; a
  // missing value sets it empty.
  auto set_text = [](TrayService&, Call& call, TrayIcon& tray) -> Result {
    auto text = optional_arg<std::string>(call, call.command == "set_title" ? "title" : "tooltip");
    if (!text) return std::unexpected(text.error());
    if (auto ok = check_tray_text(*text, call.command == "set_title"); !ok) return std::unexpected(ok.error());
    auto value = text->value_or("");
    if (call.command == "set_title")
      app_indicator_set_label(tray.indicator.get(), value.c_str(), "");
    else
      app_indicator_set_title(tray.indicator.get(), value.c_str());
    return nullptr;
  };
  static const CommandTable<Command<TrayService>> table = {
      {"new", attached([](TrayService& self, Call& call) { return self.create(call); })},
      {"get_by_id", attached(by_id)},
      {"remove_by_id", attached(by_id)},
      {"set_icon", on_tray(set_icon)},
      {"set_icon_with_as_template", on_tray(set_icon)},
      {"set_icon_as_template", on_tray([](TrayService&, Call& call, TrayIcon& tray) -> Result {
         // Template icons (tinted by the menu bar) exist on macOS only: recorded, not drawn.
         auto as_template = arg<bool>(call, "asTemplate");
         if (!as_template) return std::unexpected(as_template.error());
         if (!tray.template_turns.current(call.arrival)) return nullptr;
         tray.icon_as_template = *as_template;
         tray.template_turns.took_effect(call.arrival);
         return nullptr;
       })},
      {"set_menu", on_tray([](TrayService& self, Call& call, TrayIcon& tray) -> Result {
         auto menu = menu_of(call, raw_arg(call, "menu"));
         if (!menu) return std::unexpected(menu.error());
         self.set_menu(tray, *menu);
         return nullptr;
       })},
      {"set_show_menu_on_left_click", on_tray([](TrayService&, Call& call, TrayIcon& tray) -> Result {
         // An indicator opens its menu on any click; the choice is kept for the page.
         auto on_left = arg<bool>(call, "onLeft");
         if (!on_left) return std::unexpected(on_left.error());
         tray.menu_on_left_click = *on_left;
         return nullptr;
       })},
      {"set_temp_dir_path", on_tray([](TrayService& self, Call& call, TrayIcon& tray) -> Result {
         auto path = optional_arg<std::string>(call, "path");
         if (!path) return std::unexpected(path.error());
         std::shared_ptr<const HeldFolder> folder;
         // No path clears the tray's folder, so later icons go to the shared temporary one; the
         // current file stays where it is until it is replaced.
         if (*path) {
           auto checked = check_folder(self.files_, **path);
           if (!checked) return std::unexpected(checked.error());
           folder = std::move(*checked);
         }
         tray.temp_dir = std::move(folder);
         return nullptr;
       })},
      {"set_title", on_tray(set_text)},
      {"set_tooltip", on_tray(set_text)},
      {"set_visible", on_tray([](TrayService&, Call& call, TrayIcon& tray) -> Result {
         auto visible = arg<bool>(call, "visible");
         if (!visible) return std::unexpected(visible.error());
         app_indicator_set_status(tray.indicator.get(),
                                  *visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
         return nullptr;
       })},
  };
  return table;
}

Result TrayService::create(Call& call) {
  const auto& command = call.command;
  const json options = raw_arg(call, "options");
  if (!options.is_object() && !options.is_null())
    return std::unexpected(argument_error(command, "options", "expected an object"));
  const json& fields = options.is_null() ? json::object() : options;
  auto id = option_field<std::string>(call, fields, "id");
  auto tooltip = option_field<std::string>(call, fields, "tooltip");
  auto title = option_field<std::string>(call, fields, "title");
  auto folder = option_field<std::string>(call, fields, "tempDirPath");
  auto as_template = option_field<bool>(call, fields, "iconAsTemplate");
  auto on_left = option_field<bool>(call, fields, "menuOnLeftClick");
  // Every option is read first, and the first failure in this fixed order is reported.
  for (auto* failed : {id ? nullptr : &id.error(), tooltip ? nullptr : &tooltip.error(),
                       title ? nullptr : &title.error(), folder ? nullptr : &folder.error(),
                       as_template ? nullptr : &as_template.error(), on_left ? nullptr : &on_left.error()})
    if (failed) return std::unexpected(*failed);
  for (auto [text, is_title] : {std::pair{&*title, true}, {&*tooltip, false}})
    if (auto ok = check_tray_text(*text, is_title); !ok) return std::unexpected(ok.error());
  // Bytes sent under the top-level icon key are used as they are; otherwise the icon is read from
  // options.icon.
  auto image = call.bytes_key == "icon" ? image_arg(call, "icon", json())
                                        : image_arg(call, "options.icon", fields.value("icon", json()));
  if (!image) return std::unexpected(image.error());
  auto menu = menu_of(call, fields.value("menu", json()));
  if (!menu) return std::unexpected(menu.error());
  std::string tray_id;
  // Without an id, numbers from next_id_ are tried until one is free: if the counter reaches "3"
  // while a page-chosen "3" exists, "4" is used.
  if (*id)
    tray_id = **id;
  else
    do tray_id = std::to_string(++next_id_);
    while (trays_.contains(tray_id));
  // Only a page-chosen id can fail here, since a generated one is already free.
  if (trays_.contains(tray_id)) return std::unexpected("a tray icon with the id `" + tray_id + "` already exists");
  if (trays_.size() >= max_trays)
    return std::unexpected("too many tray icons (" + std::to_string(max_trays) + "); remove one first");
  std::shared_ptr<const HeldFolder> held;
  if (*folder) {
    auto checked = check_folder(files_, **folder);
    if (!checked) return std::unexpected(checked.error());
    held = std::move(*checked);
  }

  auto tray = std::make_shared<TrayIcon>(tray_id);
  tray->temp_dir = std::move(held);
  tray->icon_as_template = as_template->value_or(false);
  tray->menu_on_left_click = on_left->value_or(true);
  // set_icon creates the indicator that set_menu, the label and the title then use.
  if (auto ok = set_icon(*tray, *image); !ok) return std::unexpected(ok.error());
  set_menu(*tray, *menu);
  if (*title) app_indicator_set_label(tray->indicator.get(), (*title)->c_str(), "");
  if (*tooltip) app_indicator_set_title(tray->indicator.get(), (*tooltip)->c_str());
  // If the handle cannot be added, the tray is removed again, deleting the icon file just written,
  // and it never enters trays_.
  auto rid = call.resources->add(std::make_shared<TrayHandle>(tray));
  if (!rid) {
    tray->remove();
    return std::unexpected(rid.error());
  }
  trays_.emplace(tray_id, tray);
  return json::array({*rid, tray_id});
}

}  // namespace quill::services
