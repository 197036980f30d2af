// The desktop launcher itself: a recording program registered as the default
// application in a private data folder, and a stand-in file manager on the
// session bus.
#include "platform/launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/handle.hpp"
#include "support/temp_dir.hpp"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

class SystemLauncher : public testing::Test {
 protected:
  // Before GIO reads its application list for the first time.
  static void SetUpTestSuite() {
    tmp = new test::TempDir();
    log = tmp->path() / "launched.log";
    auto script = tmp->write("recorder.sh", "#!/bin/sh\necho \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    tmp->write("data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                   " %u\nMimeType=inode/directory;application/pdf;x-scheme-handler/https;\n");
    tmp->write("config/mimeapps.list",
               "[Default Applications]\ninode/directory=recorder.desktop\napplication/pdf=recorder.desktop\n"
               "x-scheme-handler/https=recorder.desktop\n");
    setenv("XDG_DATA_HOME", (tmp->path() / "data").c_str(), 1);
    // The system's folder still gives the type database; our list decides the defaults.
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("XDG_CONFIG_HOME", (tmp->path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (tmp->path() / "none").c_str(), 1);
  }
  static void TearDownTestSuite() { delete tmp; }

  // The lines the recorder wrote, once it has written `count` of them.
  static std::vector<std::string> launched(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1500; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }

  static inline test::TempDir* tmp = nullptr;
  static inline fs::path log;
};

TEST_F(SystemLauncher, OpensFilesAndAddressesWithTheDefaultApplication) {
  auto launcher = system_launcher();
  auto pdf = tmp->write("Releases/Skirt/skirt.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(launcher->open_path(pdf.string())) << launcher->open_path(pdf.string()).error();
  ASSERT_TRUE(launcher->open_url("https://quillory.app/guide"));
  // No file manager on the bus: the folder that holds the item opens instead.
  ASSERT_TRUE(launcher->reveal(pdf.string()));
  auto lines = launched(3);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  // GIO hands local files to the program as paths.
  EXPECT_EQ(lines, (std::vector<std::string>{pdf.parent_path().string(), pdf.string(), "https://quillory.app/guide"}));
  EXPECT_FALSE(launcher->open_url("nosuchscheme:x"));
}

// A stand-in org.freedesktop.FileManager1 that records the items it is asked to show.
TEST_F(SystemLauncher, RevealAsksTheFileManagerToShowTheItem) {
  static const char* xml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
  g_error_ptr error;
  handle<GDBusNodeInfo*, g_dbus_node_info_unref> info(g_dbus_node_info_new_for_xml(xml, error.out()));
  ASSERT_TRUE(info);
  g_char_ptr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(address) << (error ? error->message : "");
  auto bus = g_object_ptr<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.get(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, error.out()));
  ASSERT_TRUE(bus);

  static std::vector<std::string> shown;
  GDBusInterfaceVTable vtable{};
  vtable.method_call = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer) {
    handle<GVariantIter*, g_variant_iter_free> uris;
    const char* startup = nullptr;
    g_variant_get(params, "(as&s)", uris.out(), &startup);
    for (const char* uri = nullptr; g_variant_iter_next(uris.get(), "&s", &uri);) shown.push_back(uri);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  };
  auto id = g_dbus_connection_register_object(bus.get(), "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                              nullptr, nullptr, error.out());
  ASSERT_NE(id, 0u);
  static bool acquired = false;
  auto owner = g_bus_own_name_on_connection(
      bus.get(), "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) { acquired = true; }, nullptr, nullptr, nullptr);
  auto pump_until = [](auto&& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  };
  pump_until([] { return acquired; });
  ASSERT_TRUE(acquired);

  // The launcher waits for the answer, which this thread's loop gives: run it beside the loop.
  auto item = tmp->write("Documents/Quillory/Releases/shop.zip", "PK");
  auto done = std::async(std::launch::async, [&] { return system_launcher()->reveal(item.string()); });
  pump_until([&] { return done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; });
  ASSERT_TRUE(done.get());
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(bus.get(), id);
  EXPECT_EQ(shown, std::vector<std::string>{"file://" + item.string()});
}

}  // namespace
}  // namespace quill::platform
