/*
 * Serves the webview commands: opening windows on the host's own pages, listing web views, and
 * reading a web view's position and size in physical pixels. create runs the page's options
 * through window_options, which checks each member and uses own_page_path to turn the url into a
 * relative page path. It then hands the resulting WindowConfig to the application. Commands on one
 * window resolve it through target_window and run a function on it. All commands sit in a table
 * that is built once and then dispatched through answer_command.
 */
#include "shell/services/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cmath>

#include "config/constants.hpp"
#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/text_bound.hpp"
#include "shell/application.hpp"
#include "shell/services/window_target.hpp"

namespace quill::services {
namespace {

// True only for a scheme in URI shape, a letter followed by letters, digits, '+', '-' or '.'
// before the first colon. "mailto:x" is true, while "page.html?t=1:2" is false at the '?', so it
// is treated as a page path.
bool has_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Reads the window options a page may set; unknown members are ignored.
std::expected<config::WindowConfig, std::string> window_options(const Call& call, const json& options) {
  // Starts from WindowConfig's defaults; only members that are present and non-null override them.
  config::WindowConfig config;
  auto bad = [&](std::string_view key, std::string_view want) {
    return std::unexpected(argument_error(call.command, "options", std::string(key) + " must be " + std::string(want)));
  };
  // The label is the only required member; a missing, non-string or empty one refuses the whole
  // call.
  auto label = options.find("label");
  if (label == options.end() || !label->is_string() || label->get_ref<const std::string&>().empty())
    return bad("label", "a non-empty string");
  config.label = label->get<std::string>();
  // An absent url means "index.html"; a given one must pass own_page_path, so addresses of other
  // origins are refused here.
  auto url = options.value("url", json("index.html"));
  if (!url.is_string()) return bad("url", "a string");
  auto path = own_page_path(url.get_ref<const std::string&>());
  if (!path) return std::unexpected(path.error());
  config.url = *path;
  if (auto title = options.find("title"); title != options.end() && !title->is_null()) {
    if (!title->is_string()) return bad("title", "a string");
    // The title is bounded by max_short_text before it is kept.
    if (auto ok = check_text(title->get_ref<const std::string&>(), max_short_text, "the window's title"); !ok)
      return std::unexpected(ok.error());
    config.title = title->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"width", &config.width},
                            {"height", &config.height},
                            {"minWidth", &config.min_width},
                            {"minHeight", &config.min_height}}) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) continue;
    // Sizes must be numbers from 0 to 100000 and are rounded to the nearest pixel: 799.5 gives
    // 800, and -0.1 is refused.
    if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 100000) return bad(key, "a size in pixels");
    *field = static_cast<int>(std::lround(it->get<double>()));
  }
  for (auto [key, field] : {std::pair{"center", &config.center},
                            {"resizable", &config.resizable},
                            {"fullscreen", &config.fullscreen},
                            {"maximized", &config.maximized},
                            {"visible", &config.visible},
                            {"focus", &config.focus},
                            {"decorations", &config.decorations},
                            {"alwaysOnTop", &config.always_on_top}}) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) continue;
    // Only JSON booleans are taken; 1 or "true" is refused.
    if (!it->is_boolean()) return bad(key, "true or false");
    *field = it->get<bool>();
  }
  return config;
}

json webview_position(Window& w) {
  int x = 0, y = 0;
  // The web view's offset from its toplevel, in logical pixels; if the translation fails, the
  // offset stays 0,0. It is scaled by the toplevel's factor.
  gtk_widget_translate_coordinates(GTK_WIDGET(w.web_view()), GTK_WIDGET(w.gtk_window()), 0, 0, &x, &y);
  return physical_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
}

json webview_size(Window& w) {
  GtkAllocation allocation{};
  // The allocation is in logical pixels and is converted with the window's scale factor.
  gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &allocation);
  return physical_size(allocation.width, allocation.height, gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
}

void toggle_devtools([[maybe_unused]] Window& w) {
#ifdef QUILLORY_DEVTOOLS
  // Without QUILLORY_DEVTOOLS this does nothing. The inspector having a web view of its own is
  // taken to mean that it is showing, so the call closes it; otherwise it shows.
  auto* inspector = webkit_web_view_get_inspector(w.web_view());
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
#endif
}

}  // namespace

std::expected<std::string, std::string> own_page_path(std::string_view url) {
  std::string origin = std::string(config::private_origin) + "/";
  std::string_view path = url;
  if (url == config::private_origin)
    path = {};
  else if (url.starts_with(origin))
    path = url.substr(origin.size());
  else if (has_scheme(url) || url.starts_with("//") || url.starts_with("\\"))
    // Another origin would get the bridge's window label and the table's rights.
    return std::unexpected("refusing to open " + std::string(url) + ": a window shows only the host's own pages");
  while (path.starts_with('/')) path.remove_prefix(1);
  return path.empty() ? std::string("index.html") : std::string(path);
}

bool WebviewService::handle(Call& call) {
  // Commands on the window the call names, or the calling one.
  auto on_window = [](auto f) -> Command<WebviewService> {
    // A label that names no window is answered with target_window's error, and f never runs.
    return [f](WebviewService& self, Call& c) -> Reply {
      auto window = target_window(*self.app_, c);
      if (!window) return std::unexpected(window.error());
      return f(**window);
    };
  };
  static const CommandTable<Command<WebviewService>> commands = {
      {"create_webview_window", &WebviewService::create},
      {"get_all_webviews",
       [](WebviewService& self, Call&) -> Reply {
         json list = json::array();
         for (const auto& w : self.app_->windows())
           list.push_back({{"label", w->label()}, {"windowLabel", w->label()}});
         return list;
       }},
      {"webview_position", on_window([](Window& w) -> Reply { return webview_position(w); })},
      {"webview_size", on_window([](Window& w) -> Reply { return webview_size(w); })},
      {"internal_toggle_devtools", on_window([](Window& w) -> Reply {
         toggle_devtools(w);
         return nullptr;
       })},
  };
  // Its result tells the application whether this service took the command.
  return answer_command(commands, *this, call);
}

Reply WebviewService::create(Call& call) {
  auto options = arg<json>(call, "options");
  if (!options) return std::unexpected(options.error());
  // options is required and must be an object; other members of the call are ignored.
  if (!options->is_object()) return std::unexpected(argument_error(call.command, "options", "not an object"));
  auto config = window_options(call, *options);
  if (!config) return std::unexpected(config.error());
  auto window = app_->create_window(*config);
  if (!window) return std::unexpected(window.error());
  // The new window is not described in the answer; success is null.
  return nullptr;
}

}  // namespace quill::services
