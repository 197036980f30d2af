#include "platform/launcher.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "core/handle.hpp"
#include "platform/descriptors.hpp"

namespace quill::platform {
namespace {

// How long the file manager may take to answer before we open the folder instead.
constexpr int file_manager_timeout_ms = 5000;

std::expected<std::string, std::string> file_uri(const std::string& path) {
  g_error_ptr error;
  g_char_ptr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return std::unexpected(error_text(error, "not an absolute path: " + path));
  return std::string(uri.get());
}

void child_setup(gpointer) { restore_descriptor_limit_in_child(); }

// The application registered for the address (for a file, for its type).
g_object_ptr<GAppInfo> default_application(const std::string& url, g_error_ptr& error) {
  g_char_ptr scheme(g_uri_parse_scheme(url.c_str()));
  if (!scheme) return {};
  if (g_ascii_strcasecmp(scheme.get(), "file") == 0) {
    auto file = g_object_ptr<GFile>::adopt(g_file_new_for_uri(url.c_str()));
    return g_object_ptr<GAppInfo>::adopt(g_file_query_default_handler(file.get(), nullptr, error.out()));
  }
  return g_object_ptr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
}

class SystemLauncher final : public Launcher {
 public:
  // The default application is started by hand rather than by GIO's one
  // call: only this way does the program get the host's original
  // descriptor limit back before it runs. One that the desktop starts over
  // D-Bus is no child of ours.
  std::expected<void, std::string> open_url(const std::string& url) override {
    g_error_ptr error;
    auto app = default_application(url, error);
    if (!app) return std::unexpected(error_text(error, "cannot open " + url + ": no application is set for it"));
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    bool started = G_IS_DESKTOP_APP_INFO(app.get())
                       ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app.get()), &uris, nullptr,
                                                                   G_SPAWN_SEARCH_PATH, child_setup, nullptr, nullptr,
                                                                   nullptr, error.out())
                       : g_app_info_launch_uris(app.get(), &uris, nullptr, error.out());
    if (!started) return std::unexpected(error_text(error, "cannot open " + url));
    return {};
  }

  std::expected<void, std::string> open_path(const std::string& path) override {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return open_url(*uri);
  }

  std::expected<void, std::string> reveal(const std::string& path) override {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    if (show_items(*uri)) return {};
    g_char_ptr folder(g_path_get_dirname(path.c_str()));
    return open_path(folder.get());
  }

 private:
  // org.freedesktop.FileManager1.ShowItems, the desktop-neutral way to select a file.
  static bool show_items(const std::string& uri) {
    g_error_ptr error;
    auto bus = g_object_ptr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return false;
    const char* uris[] = {uri.c_str(), nullptr};
    g_variant_ptr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, error.out()));
    return static_cast<bool>(reply);
  }
};

}  // namespace

std::shared_ptr<Launcher> system_launcher() { return std::make_shared<SystemLauncher>(); }

}  // namespace quill::platform
