#include "platform/launcher.hpp"

#include <gio/gio.h>

#include "core/handle.hpp"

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

class SystemLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    g_error_ptr error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
      return std::unexpected(error_text(error, "cannot open " + url));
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
