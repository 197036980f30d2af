/*
 * Answers "plugin:app" commands from a static table of lambdas and member functions.
 * register_listener records a page's channel per event and window and hooks that window's
 * delete-event once; on_delete uses the exitRequested listeners to tell the page before the last
 * window closes. A window's listeners are dropped when it closes or its page resets.
 */
#include "shell/services/app.hpp"

#include <algorithm>

#include "core/args.hpp"
#include "core/main_loop.hpp"
#include "shell/application.hpp"
#include "shell/services/page_reset.hpp"

namespace quill::services {

void AppService::attach(Application& app) {
  app_ = &app;
  // Listeners of a closed window are removed along with it.
  app.on_window_closed([this](const std::string& label) { drop_window(label); });
}

const CommandTable<Command<AppService>>& AppService::commands() {
  // Built once and shared by every AppService; entries receive the service as their first
  // argument.
  static const CommandTable<Command<AppService>> table = {
      {"name", [](AppService& s, Call&) -> Reply { return s.app_->context().config.product_name; }},
      {"version", [](AppService& s, Call&) -> Reply { return s.app_->context().config.version; }},
      {"identifier", [](AppService& s, Call&) -> Reply { return s.app_->context().config.identifier; }},
      {"shell_version", [](AppService&, Call&) -> Reply { return std::string(shell_version); }},
      {"bundle_type", [](AppService&, Call&) -> Reply { return "App"; }},
      {"supports_multiple_windows", [](AppService&, Call&) -> Reply { return true; }},
      {"register_listener", &AppService::register_listener},
      {"remove_listener", &AppService::remove_listener},
  };
  return table;
}

bool AppService::handle(Call& call) { return answer_command(commands(), *this, call); }

Reply AppService::register_listener(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto channel = channel_arg(call, "handler");
  if (!channel) return std::unexpected(channel.error());
  auto window = app_->window(call.window_label);
  if (!window) return std::unexpected("window not found");
  // A page reset drops the window's listeners, so those a page registered don't stay listed after
  // it reloads.
  on_page_reset(window->web_view(), "quill-app-listeners", [this, label = call.window_label] { drop_window(label); });
  // The flag on the GTK window makes the delete-event handler connect once per window, however
  // many listeners register.
  if (!g_object_get_data(G_OBJECT(window->gtk_window()), "quill-app-close")) {
    g_object_set_data(G_OBJECT(window->gtk_window()), "quill-app-close", GINT_TO_POINTER(1));
    g_signal_connect(window->gtk_window(), "delete-event", G_CALLBACK(&AppService::on_delete), this);
  }
  listeners_.push_back({std::move(*event), call.window_label, std::move(*channel)});
  return nullptr;
}

Reply AppService::remove_listener(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto id = arg<std::uint32_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  // Only a listener matching event, window and channel id is removed; the same id from another
  // window stays.
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.event == *event && l.window == call.window_label && l.channel->id() == *id;
  });
  return nullptr;
}

gboolean AppService::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& self = *static_cast<AppService*>(data);
  auto windows = self.app_->windows();
  // Only the last remaining window is held back; otherwise FALSE lets GTK close it as usual.
  if (windows.size() != 1 || GTK_WIDGET(windows.front()->gtk_window()) != widget) return FALSE;
  bool told = false;
  for (const auto& l : self.listeners_) {
    if (l.event != "exitRequested") continue;
    l.channel->send({{"event", "exitRequested"}});
    told = true;
  }
  // With no exitRequested listener the window closes normally.
  if (!told) return FALSE;
  // Channel messages go out through the main loop: close once they have, so
  // the page hears that the application quits before its window goes.
  self.listeners_.clear();
  // The weak pointer makes the posted step do nothing if the window is already gone; TRUE stops
  // this close for now.
  post_to_main([window = std::weak_ptr(windows.front())] {
    if (auto w = window.lock(); w && w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  });
  return TRUE;
}

void AppService::drop_window(const std::string& label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == label; });
}

}  // namespace quill::services
