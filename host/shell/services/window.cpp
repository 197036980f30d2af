/*
 * Serves the window commands: monitor queries, the cursor position, listing and closing windows,
 * and a table of getters and actions on one window. handle first tries its own table of commands
 * that need no target or resolve one themselves. On a miss it looks the name up in
 * window_commands, resolves the named or calling window through target_window, and answers with
 * that command's Result. GDK reports geometry in logical pixels. Each answer converts it through
 * physical_size or physical_position, using the window's scale factor for window geometry and the
 * monitor's own factor for monitor data.
 */
#include "shell/services/window.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <functional>

#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/main_loop.hpp"
#include "shell/application.hpp"
#include "shell/services/window_target.hpp"

namespace quill::services {
namespace {

using Result = std::expected<json, std::string>;

json monitor_json(GdkMonitor* monitor) {
  // A lookup that found no monitor answers JSON null, so callers may pass its result straight in.
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model string may be absent and is then null; the integer scale is sent as a double.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", physical_size(area.width, area.height, scale)},
          {"position", physical_position(area.x, area.y, scale)},
          {"workArea",
           {{"position", physical_position(work.x, work.y, scale)},
            {"size", physical_size(work.width, work.height, scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

GdkDisplay* display() { return gdk_display_get_default(); }

json available_monitors() {
  json list = json::array();
  int count = gdk_display_get_n_monitors(display());
  // Listed in GDK's monitor index order.
  for (int i = 0; i < count; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display(), i)));
  return list;
}

json primary_monitor() {
  // X servers without a primary output: the first monitor stands in.
  auto* monitor = gdk_display_get_primary_monitor(display());
  if (!monitor && gdk_display_get_n_monitors(display()) > 0) monitor = gdk_display_get_monitor(display(), 0);
  return monitor_json(monitor);
}

// The point is in physical pixels and is compared with each monitor's logical geometry times its
// own scale. Ranges are half-open: a monitor at logical x 1920, width 1920, scale 2 covers 3840 ≤
// x < 7680. The first match in index order wins, and a point on no monitor gives null.
Result monitor_from_point(const Call& call) {
  auto x = arg<double>(call, "x");
  if (!x) return std::unexpected(x.error());
  auto y = arg<double>(call, "y");
  if (!y) return std::unexpected(y.error());
  int count = gdk_display_get_n_monitors(display());
  for (int i = 0; i < count; ++i) {
    auto* monitor = gdk_display_get_monitor(display(), i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    double scale = gdk_monitor_get_scale_factor(monitor);
    if (*x >= area.x * scale && *x < (area.x + area.width) * scale && *y >= area.y * scale &&
        *y < (area.y + area.height) * scale)
      return monitor_json(monitor);
  }
  return json(nullptr);
}

GdkDevice* pointer() {
  auto* seat = gdk_display_get_default_seat(display());
  // Null when the display has no default seat; callers then treat the pointer as absent.
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

json cursor_position(int scale) {
  int x = 0, y = 0;
  // With no pointer the answer is 0,0; the position is on the screen, scaled by the factor the
  // caller passes.
  if (auto* device = pointer()) gdk_device_get_position(device, nullptr, &x, &y);
  return physical_position(x, y, scale);
}

// Window geometry, in GTK's logical pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The screen origin of the toplevel's GDK window plus the web view's offset inside it. An
// unrealized window keeps origin 0,0, and a failed translation adds no offset. The size is the web
// view's allocation.
Box inner_box(const Window& w) {
  auto* top = GTK_WIDGET(w.gtk_window());
  auto* view = GTK_WIDGET(w.web_view());
  Box box;
  if (auto* gdk = gtk_widget_get_window(top)) gdk_window_get_origin(gdk, &box.x, &box.y);
  int dx = 0, dy = 0;
  if (gtk_widget_translate_coordinates(view, top, 0, 0, &dx, &dy)) {
    box.x += dx;
    box.y += dy;
  }
  GtkAllocation allocation{};
  gtk_widget_get_allocation(view, &allocation);
  box.width = allocation.width;
  box.height = allocation.height;
  return box;
}

Box outer_box(const Window& w) {
  Box box;
  // Once realized, the frame extents include the window manager's decorations.
  if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return {frame.x, frame.y, frame.width, frame.height};
  }
  // Before realization: GTK's own position and size for the window, without a frame.
  gtk_window_get_position(w.gtk_window(), &box.x, &box.y);
  gtk_window_get_size(w.gtk_window(), &box.width, &box.height);
  return box;
}

GdkWindowState state(const Window& w) {
  auto* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  // An unrealized window reports no state flags, so is_fullscreen, is_minimized and the like
  // answer false for it.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

std::string theme() {
  gboolean prefer_dark = FALSE;
  g_char_ptr name;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               name.out(), nullptr);
  // The theme name is lowercased before matching: "Adwaita-Dark" gives dark, and "Adwaita" is
  // light unless prefer-dark is set. A missing name leaves only prefer-dark to decide.
  std::string theme_name = name ? name.get() : "";
  for (auto& c : theme_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
  return dark ? "dark" : "light";
}

void start_dragging(const Window& w) {
  auto* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  auto* device = pointer();
  if (!gdk || !device) return;
  // Only while the primary button is down: a move started without it would
  // follow the pointer until some later release.
  GdkModifierType mask{};
  gdk_device_get_state(device, gdk, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return;
  int x = 0, y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  // The move runs with button 1 from the pointer's current screen position.
  gdk_window_begin_move_drag_for_device(gdk, device, 1, x, y, GDK_CURRENT_TIME);
}

using WindowCommand = std::function<Result(Window&, const Call&)>;

// Commands on the window the call names, or the calling one.
const CommandTable<WindowCommand>& window_commands() {
  // The window's own scale factor, shared by every geometry command in the table.
  auto scale = [](const Window& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())); };
  static const CommandTable<WindowCommand> table = {
      {"title",
       [](Window& w, auto&) -> Result {
         const char* title = gtk_window_get_title(w.gtk_window());
         // An untitled window answers an empty string, not null.
         return json(title ? title : "");
       }},
      {"scale_factor", [scale](Window& w, auto&) -> Result { return json(static_cast<double>(scale(w))); }},
      {"theme", [](Window&, auto&) -> Result { return json(theme()); }},
      {"inner_size",
       [scale](Window& w, auto&) -> Result {
         auto box = inner_box(w);
         return physical_size(box.width, box.height, scale(w));
       }},
      {"outer_size",
       [scale](Window& w, auto&) -> Result {
         auto box = outer_box(w);
         return physical_size(box.width, box.height, scale(w));
       }},
      {"inner_position",
       [scale](Window& w, auto&) -> Result {
         auto box = inner_box(w);
         return physical_position(box.x, box.y, scale(w));
       }},
      {"outer_position",
       [scale](Window& w, auto&) -> Result {
         auto box = outer_box(w);
         return physical_position(box.x, box.y, scale(w));
       }},
      {"is_always_on_top",
       [](Window& w, auto&) -> Result {
         // GTK has no getter: the setting, or what the window manager reports.
         return json(w.config().always_on_top || (state(w) & GDK_WINDOW_STATE_ABOVE) != 0);
       }},
      {"is_closable", [](Window& w, auto&) -> Result { return json(gtk_window_get_deletable(w.gtk_window()) != 0); }},
      {"is_decorated", [](Window& w, auto&) -> Result { return json(gtk_window_get_decorated(w.gtk_window()) != 0); }},
      {"is_enabled",
       [](Window& w, auto&) -> Result { return json(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())) != 0); }},
      {"is_focused", [](Window& w, auto&) -> Result { return json(gtk_window_is_active(w.gtk_window()) != 0); }},
      {"is_fullscreen", [](Window& w, auto&) -> Result { return json((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"is_maximizable",
       [](Window& w, auto&) -> Result { return json(gtk_window_get_resizable(w.gtk_window()) != 0); }},
      {"is_maximized", [](Window& w, auto&) -> Result { return json(gtk_window_is_maximized(w.gtk_window()) != 0); }},
      {"is_minimizable",
       [](Window& w, auto&) -> Result {
         // Only windows with the normal type hint are reported as minimizable; dialogs and other
         // hinted windows answer false.
         return json(gtk_window_get_type_hint(w.gtk_window()) == GDK_WINDOW_TYPE_HINT_NORMAL);
       }},
      {"is_minimized", [](Window& w, auto&) -> Result { return json((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"is_resizable", [](Window& w, auto&) -> Result { return json(gtk_window_get_resizable(w.gtk_window()) != 0); }},
      {"is_visible",
       [](Window& w, auto&) -> Result { return json(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())) != 0); }},
      {"current_monitor",
       [](Window& w, auto&) -> Result {
         auto* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         // An unrealized window has no monitor and answers null.
         return gdk ? monitor_json(gdk_display_get_monitor_at_window(display(), gdk)) : json(nullptr);
       }},
      {"set_focus",
       [](Window& w, auto&) -> Result {
         // Presenting raises the window as well as asking for focus.
         gtk_window_present(w.gtk_window());
         return json(nullptr);
       }},
      {"set_fullscreen",
       [](Window& w, const Call& call) -> Result {
         // value is required and must be a boolean.
         auto value = arg<bool>(call, "value");
         if (!value) return std::unexpected(value.error());
         if (*value)
           gtk_window_fullscreen(w.gtk_window());
         else
           gtk_window_unfullscreen(w.gtk_window());
         return json(nullptr);
       }},
      {"internal_toggle_maximize",
       [](Window& w, auto&) -> Result {
         // A window that cannot be resized is left as it is, still answered with null.
         if (!gtk_window_get_resizable(w.gtk_window())) return json(nullptr);
         if (gtk_window_is_maximized(w.gtk_window()))
           gtk_window_unmaximize(w.gtk_window());
         else
           gtk_window_maximize(w.gtk_window());
         return json(nullptr);
       }},
      {"start_dragging",
       [](Window& w, auto&) -> Result {
         // Answered null even when start_dragging did nothing because no button was down.
         start_dragging(w);
         return json(nullptr);
       }},
  };
  return table;
}

}  // namespace

bool WindowService::handle(Call& call) {
  static const CommandTable<Command<WindowService>> commands = {
      // Names of activities and scenes exist only on the phone and tablet systems.
      {"activity_name", [](WindowService&, Call&) -> Result { return nullptr; }},
      {"scene_identifier", [](WindowService&, Call&) -> Result { return nullptr; }},
      {"available_monitors", [](WindowService&, Call&) -> Result { return available_monitors(); }},
      {"primary_monitor", [](WindowService&, Call&) -> Result { return primary_monitor(); }},
      {"monitor_from_point", [](WindowService&, Call& c) { return monitor_from_point(c); }},
      {"cursor_position",
       [](WindowService& self, Call& c) -> Result {
         // A caller label that names no window falls back to scale 1.
         auto caller = self.app_->window(c.window_label);
         auto* top = caller ? caller->gtk_window() : nullptr;
         return cursor_position(top ? gtk_widget_get_scale_factor(GTK_WIDGET(top)) : 1);
       }},
      {"get_all_windows",
       [](WindowService& self, Call&) -> Result {
         json labels = json::array();
         // Labels come in the application's window order.
         for (const auto& w : self.app_->windows()) labels.push_back(w->label());
         return labels;
       }},
      {"close",
       [](WindowService& self, Call& c) -> Result {
         auto window = target_window(*self.app_, c);
         if (!window) return std::unexpected(window.error());
         // Closed from the main loop, after the answer: the page may be the one that goes.
         post_to_main([weak = std::weak_ptr(*window)] {
           // Held weakly, so a window already gone by the time the main loop runs this is skipped.
           if (auto w = weak.lock()) w->close();
         });
         return nullptr;
       }},
  };
  // These names are matched first, so window_commands is consulted only for the rest.
  if (answer_command(commands, *this, call)) return true;
  const auto* command = window_commands().find(call.command);
  if (!command) return false;
  // Errors from target_window or from the command itself become the call's error answer; a name in
  // neither table returns false for another service.
  answer_from(*call.responder, [&]() -> Result {
    auto window = target_window(*app_, call);
    if (!window) return std::unexpected(window.error());
    return (*command)(**window, call);
  });
  return true;
}

}  // namespace quill::services
