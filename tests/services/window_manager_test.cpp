// The window commands whose effect a window manager carries out (maximize,
// full screen) and the inspector toggle, under openbox on the test's display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shell/application.hpp"
#include "support/shared_app.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <gdk/gdkx.h>

// The test's environment, including DISPLAY, is handed to openbox through environ.
extern char** environ;

namespace quill {
namespace {

using namespace std::chrono_literals;

// The name the window manager gives its check window, or "" while there is none.
std::string window_manager_name() {
  auto* display = gdk_display_get_default();
  GdkAtom type{};
  int format = 0, length = 0;
  guchar* data = nullptr;
  // This reads one 32-bit item of the root window's property; false means no window manager has
  // set it.
  if (!gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"),
                        gdk_atom_intern_static_string("WINDOW"), 0, 1, FALSE, &type, &format, &length, &data))
    return "";
  ::Window xid = length >= static_cast<int>(sizeof(long)) ? *reinterpret_cast<long*>(data) : 0;
  g_free(data);
  if (!xid) return "";
  // The property may name the window of a manager that has since gone.
  gdk_x11_display_error_trap_push(display);
  std::string name;
  if (auto* check = gdk_x11_window_foreign_new_for_display(display, xid)) {
    if (gdk_property_get(check, gdk_atom_intern_static_string("_NET_WM_NAME"),
                         gdk_atom_intern_static_string("UTF8_STRING"), 0, 64, FALSE, &type, &format, &length, &data)) {
      // The returned length is used because the data is not read as a nul-terminated string.
      name.assign(reinterpret_cast<char*>(data), length);
      g_free(data);
    }
    g_object_unref(check);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return name;
}

// openbox as a child process, stopped with the object.
class Openbox {
 public:
  // Starts it and waits until it manages the screen; gives why not, or "".
  std::string start() {
    // GDK must be initialised before window_manager_name can query the display.
    if (!gtk_init_check(nullptr, nullptr))
      return "cannot open the display " + std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
    char* argv[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    // posix_spawnp returns the error number itself rather than setting errno, which is why it is
    // passed to g_strerror.
    if (int error = posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ)) {
      pid_ = -1;
      return "cannot start openbox: " + std::string(g_strerror(error));
    }
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // WNOHANG keeps the poll from blocking. A child reaped here sets pid_ to -1 so the
      // destructor does not signal or wait on it again.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "openbox exited before managing the screen (" +
               (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               ")";
      }
      // Another window manager on the display keeps the loop going until the deadline, and the
      // message below reports its name.
      if (window_manager_name() == "Openbox") return "";
      std::this_thread::sleep_for(20ms);
    }
    return "openbox did not take the screen within 20 s (window manager: \"" + window_manager_name() + "\")";
  }
  // SIGTERM is followed by a blocking waitpid, so openbox has exited and been reaped before the
  // object is gone.
  ~Openbox() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class WindowManagerTest : public test::SharedAppTest {
 protected:
  // The harness is created only when openbox started. Otherwise it stays null and SetUp fails
  // every test with the reason.
  static void SetUpTestSuite() {
    openbox = new Openbox();
    // GDK asks whether a manager runs once and then keeps the answer a while:
    // the window must not exist before openbox does.
    failure = openbox->start();
    if (failure.empty()) harness = new test::AppHarness();
  }
  static void TearDownTestSuite() {
    // The shared app is torn down first, and then openbox is stopped.
    SharedAppTest::TearDownTestSuite();
    delete openbox;
    openbox = nullptr;
  }
  // `failure` is printed as part of the assertion, so each test shows why openbox did not start.
  void SetUp() override { ASSERT_EQ(failure, "") << "no window manager for this test"; }

  static json call(const std::string& command, const json& args = json::object()) {
    // args.dump() produces JSON, which is a valid JS object literal inside the invoke call.
    return harness->eval("try { return {ok: await window.__SHELL__.invoke('plugin:" + command + "', " + args.dump() +
                         ")}; } catch (e) { return {error: e}; }");
  }
  static json ok(const json& value) { return {{"ok", value}}; }

  static GtkWindow* main_window() { return harness->app().window("main")->gtk_window(); }
  static WebKitWebView* main_view() { return harness->app().window("main")->web_view(); }
  static bool has_state(GdkWindowState flag) {
    auto* gdk = gtk_widget_get_window(GTK_WIDGET(main_window()));
    // The GdkWindow is null until the widget is realised, which reads as "not in that state".
    return gdk && (gdk_window_get_state(gdk) & flag);
  }
  // The waits also compare the view's width, because the state flag can change before GTK has
  // given the view its new size.
  static int view_width() { return gtk_widget_get_allocated_width(GTK_WIDGET(main_view())); }

  static inline Openbox* openbox = nullptr;
  static inline std::string failure;
};

TEST_F(WindowManagerTest, MaximizeTogglesAndTheWindowFillsTheWorkArea) {
  auto work = call("window|current_monitor")["ok"]["workArea"]["size"];
  const int work_width = work["width"];
  // The work area must be wider than 1440, the window's normal width, so that a maximized window
  // is told apart from an unmaximized one.
  ASSERT_GT(work_width, 1440) << work.dump();
  EXPECT_EQ(call("window|is_maximized"), ok(false));

  EXPECT_EQ(call("window|internal_toggle_maximize"), ok(nullptr));
  harness->pump_until([&] { return gtk_window_is_maximized(main_window()) && view_width() == work_width; }, 10s);
  EXPECT_EQ(call("window|is_maximized"), ok(true));
  // Maximized, the whole window, frame included, is exactly the work area.
  EXPECT_EQ(call("window|outer_size"), ok(work));
  auto inner = call("window|inner_size")["ok"];
  EXPECT_EQ(inner["width"], work["width"]);
  // The page is less tall than the window, because the header bar takes part of the height.
  EXPECT_GT(inner["height"].get<int>(), 900) << inner.dump();

  EXPECT_EQ(call("window|internal_toggle_maximize"), ok(nullptr));
  harness->pump_until([] { return !gtk_window_is_maximized(main_window()) && view_width() == 1440; }, 10s);
  EXPECT_EQ(call("window|is_maximized"), ok(false));
  EXPECT_EQ(call("window|inner_size"), ok({{"width", 1440}, {"height", 900}}));
}

TEST_F(WindowManagerTest, FullscreenFollowsTheValueAndCoversTheMonitor) {
  // The monitor's full size is used, not its work area, because full screen also covers panels.
  auto screen = call("window|current_monitor")["ok"]["size"];
  EXPECT_EQ(call("window|is_fullscreen"), ok(false));

  // Asking twice is the same as once: one "false" brings the window back.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("window|set_fullscreen", {{"value", true}}), ok(nullptr));
  harness->pump_until([&] { return has_state(GDK_WINDOW_STATE_FULLSCREEN) && view_width() == screen["width"]; }, 10s);
  EXPECT_EQ(call("window|is_fullscreen"), ok(true));
  // No header bar in full screen: the page gets the whole monitor.
  EXPECT_EQ(call("window|inner_size"), ok(screen));

  EXPECT_EQ(call("window|set_fullscreen", {{"value", false}}), ok(nullptr));
  harness->pump_until([] { return !has_state(GDK_WINDOW_STATE_FULLSCREEN) && view_width() == 1440; }, 10s);
  EXPECT_EQ(call("window|is_fullscreen"), ok(false));
  EXPECT_EQ(call("window|inner_size"), ok({{"width", 1440}, {"height", 900}}));
}

TEST_F(WindowManagerTest, DevtoolsToggleOpensAndClosesTheInspector) {
#ifndef QUILLORY_DEVTOOLS
  GTEST_SKIP() << "a release build has no inspector (tests/hardening checks that)";
#endif
  // The inspector object always exists; its web view is null while it is closed.
  auto* inspector = webkit_web_view_get_inspector(main_view());
  // The page's own height shows whether the inspector takes room from it.
  // Waits in the page, up to 30 s, for the height to leave `from`.
  auto page_height_leaving = [](const json& from) {
    // The page is polled because its height changes only after layout has caught up. After 3000
    // waits of 10 ms the current height is returned anyway, so a timeout shows up as a failed
    // comparison.
    return harness->eval("for (let i = 0; i < 3000 && innerHeight === " + from.dump() +
                         "; ++i) await new Promise(r => setTimeout(r, 10)); return innerHeight;");
  };
  ASSERT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
  ASSERT_EQ(harness->eval("return innerHeight;"), 900);

  EXPECT_EQ(call("webview|internal_toggle_devtools"), ok(nullptr));
  auto* view = webkit_web_inspector_get_web_view(inspector);
  ASSERT_NE(view, nullptr);
  harness->pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(view)); }, 20s);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(view)));
  EXPECT_TRUE(webkit_web_inspector_is_attached(inspector));
  // Attached means inside the main window rather than in a window of its own.
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(view)), GTK_WIDGET(main_window()));
  auto attached_height = page_height_leaving(900);
  EXPECT_LT(attached_height, 900);

  // Naming "main" gives the same result as the default label.
  EXPECT_EQ(call("webview|internal_toggle_devtools", {{"label", "main"}}), ok(nullptr));
  // Closing takes effect before the command answers.
  EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
  EXPECT_EQ(page_height_leaving(attached_height), 900);

  // Open and closed again before the inspector has drawn: closed, and the
  // next toggle still opens it.
  EXPECT_EQ(harness->eval("await window.__SHELL__.invoke('plugin:webview|internal_toggle_devtools');"
                          "await window.__SHELL__.invoke('plugin:webview|internal_toggle_devtools');"
                          "return 'done';"),
            "done");
  EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
  EXPECT_EQ(call("webview|internal_toggle_devtools"), ok(nullptr));
  ASSERT_NE(webkit_web_inspector_get_web_view(inspector), nullptr);
  EXPECT_EQ(call("webview|internal_toggle_devtools"), ok(nullptr));
  EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
}

// Each case must be refused with a message starting as given. Afterwards the window and inspector
// must be as they were.
TEST_F(WindowManagerTest, BadArgumentsChangeNothing) {
  auto* inspector = webkit_web_view_get_inspector(main_view());
  // "true" and 1 are refused because `value` must be a JSON boolean.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"window|set_fullscreen", {{"value", "true"}}, "invalid args `value`"},
      {"window|set_fullscreen", {{"value", 1}}, "invalid args `value`"},
      {"window|set_fullscreen", {{"value", true}, {"label", "nope"}}, "window not found"},
      {"window|internal_toggle_maximize", {{"label", "nope"}}, "window not found"},
      {"webview|internal_toggle_devtools", {{"label", "nope"}}, "window not found"},
  };
  for (const auto& [command, args, message] : cases) {
    auto answer = call(command, args);
    ASSERT_TRUE(answer.contains("error")) << command << " " << args.dump() << " -> " << answer.dump();
    EXPECT_TRUE(answer["error"].is_string() && answer["error"].get<std::string>().starts_with(message))
        << command << " " << args.dump() << " -> " << answer.dump();
  }
  EXPECT_EQ(webkit_web_inspector_get_web_view(inspector), nullptr);
  EXPECT_EQ(call("window|is_fullscreen"), ok(false));
  EXPECT_EQ(call("window|is_maximized"), ok(false));
}

}  // namespace
}  // namespace quill
