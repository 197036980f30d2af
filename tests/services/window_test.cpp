// The window service as the page calls it: the real window's size, state,
// monitors and the minimum size, in physical pixels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

class WindowServiceTest : public test::SharedAppTest {
 protected:
  static json call(const std::string& command, const json& args = json::object()) {
    // Refusals come back as {error} objects, so a test can compare them like any answer.
    return harness->eval("try { return {ok: await window.__SHELL__.invoke('plugin:" + command + "', " + args.dump() +
                         ")}; } catch (e) { return {error: e}; }");
  }
  static json ok(const json& value) { return {{"ok", value}}; }
};

TEST_F(WindowServiceTest, QueriesAnswerTheRealWindow) {
  // These are the shared app's defaults: a 1440×900 page at scale 1 in a window labelled "main".
  const std::vector<std::pair<std::string, json>> cases = {
      {"window|inner_size", {{"width", 1440}, {"height", 900}}},
      {"webview|webview_size", {{"width", 1440}, {"height", 900}}},
      {"window|scale_factor", 1.0},
      {"window|title", "Quillory"},
      {"window|is_resizable", true},
      {"window|is_maximizable", true},
      {"window|is_minimizable", true},
      {"window|is_closable", true},
      {"window|is_decorated", true},
      {"window|is_enabled", true},
      {"window|is_visible", true},
      {"window|is_always_on_top", false},
      {"window|is_fullscreen", false},
      {"window|is_minimized", false},
      {"window|get_all_windows", {"main"}},
      {"webview|get_all_webviews", {{{"label", "main"}, {"windowLabel", "main"}}}},
      {"window|activity_name", nullptr},
      {"window|scene_identifier", nullptr},
  };
  for (const auto& [command, expected] : cases) EXPECT_EQ(call(command), ok(expected)) << command;

  auto theme = call("window|theme");
  // The theme follows the desktop's setting, so either answer is accepted.
  EXPECT_TRUE(theme == ok("light") || theme == ok("dark")) << theme.dump();
  // The named window, and a name that is no window.
  EXPECT_EQ(call("window|title", {{"label", "main"}}), ok("Quillory"));
  // Labels are matched exactly, so "Main" is not "main".
  EXPECT_EQ(call("window|title", {{"label", "Main"}}), (json{{"error", "window not found"}}));
  EXPECT_EQ(call("window|set_fullscreen")["error"],
            "invalid args `value` for command `set_fullscreen`: command set_fullscreen missing required key value");

  // The web view sits below the header bar, inside the window's frame.
  auto inner = call("window|inner_position")["ok"];
  auto outer = call("window|outer_position")["ok"];
  auto offset = call("webview|webview_position")["ok"];
  EXPECT_GT(offset["y"].get<int>(), 0);
  // The web view's position is relative to the window: inner position minus outer position.
  EXPECT_EQ(offset, (json{{"x", inner["x"].get<int>() - outer["x"].get<int>()},
                          {"y", inner["y"].get<int>() - outer["y"].get<int>()}}));
  auto outer_size = call("window|outer_size")["ok"];
  // The outer height adds the header bar to the page's 900.
  EXPECT_GT(outer_size["height"].get<int>(), 900);
}

TEST_F(WindowServiceTest, MonitorsMatchTheDisplay) {
  // GDK's monitor 0 is compared with the service's first monitor, so the two lists are expected in
  // the same order.
  auto* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);

  auto monitors = call("window|available_monitors")["ok"];
  ASSERT_EQ(monitors.size(), static_cast<std::size_t>(gdk_display_get_n_monitors(gdk_display_get_default())));
  EXPECT_EQ(monitors[0]["size"], (json{{"width", area.width}, {"height", area.height}}));
  EXPECT_EQ(monitors[0]["position"], (json{{"x", area.x}, {"y", area.y}}));
  EXPECT_EQ(monitors[0]["scaleFactor"], 1.0);
  EXPECT_TRUE(monitors[0]["workArea"].contains("size"));
  EXPECT_EQ(call("window|primary_monitor"), ok(monitors[0]));
  EXPECT_EQ(call("window|current_monitor"), ok(monitors[0]));
  EXPECT_EQ(call("window|monitor_from_point", {{"x", area.x + 1}, {"y", area.y + 1}}), ok(monitors[0]));
  // A point far outside every monitor gives null rather than the nearest monitor.
  EXPECT_EQ(call("window|monitor_from_point", {{"x", -100000}, {"y", -100000}}), ok(nullptr));

  auto cursor = call("window|cursor_position")["ok"];
  // Only the type is checked, since where the pointer sits varies from run to run.
  EXPECT_TRUE(cursor["x"].is_number_integer() && cursor["y"].is_number_integer()) << cursor.dump();
}

TEST_F(WindowServiceTest, MinimumSizeHoldsAndIsReported) {
  auto window = harness->app().window("main");
  auto* view = GTK_WIDGET(window->web_view());
  // 200×150 is below the minimum size, so the window stops at 1024×600.
  gtk_window_resize(window->gtk_window(), 200, 150);
  harness->pump_until([&] { return gtk_widget_get_allocated_width(view) < 1440; });
  EXPECT_EQ(call("window|inner_size"), ok({{"width", 1024}, {"height", 600}}));
  // The normal size is restored because the app is shared with the tests that follow.
  gtk_window_resize(window->gtk_window(), 1440, 900);
  harness->pump_until([&] { return gtk_widget_get_allocated_width(view) == 1440; });
  EXPECT_EQ(call("window|inner_size"), ok({{"width", 1440}, {"height", 900}}));
}

}  // namespace
}  // namespace quill
