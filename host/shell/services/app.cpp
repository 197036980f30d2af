#include "shell/services/app.hpp"

#include <algorithm>

#include "shell/application.hpp"
#include "core/args.hpp"
#include "core/main_loop.hpp"
#include "shell/services/page_reset.hpp"

namespace quill::services {

void AppService::attach(Application& app) {
  app_ = &app;
  app.on_window_closed([this](const std::string& label) { drop_window(label); });
}

bool AppService::handle(Call& call) {
  const auto& c = call.command;
  const auto& config = app_->context().config;
  if (c == "name")
    call.responder->resolve(config.product_name);
  else if (c == "version")
    call.responder->resolve(config.version);
  else if (c == "identifier")
    call.responder->resolve(config.identifier);
  else if (c == "shell_version")
    call.responder->resolve(std::string(shell_version));
  else if (c == "bundle_type")
    call.responder->resolve("App");
  else if (c == "supports_multiple_windows")
    call.responder->resolve(true);
  else if (c == "register_listener")
    register_listener(call);
  else if (c == "remove_listener")
    remove_listener(call);
  else
    return false;
  return true;
}

void AppService::register_listener(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.responder->reject(event.error());
  auto channel = channel_arg(call, "handler");
  if (!channel) return call.responder->reject(channel.error());
  auto window = app_->window(call.window_label);
  if (!window) return call.responder->reject("window not found");
  on_page_reset(window->web_view(), "quill-app-listeners", [this, label = call.window_label] { drop_window(label); });
  if (!g_object_get_data(G_OBJECT(window->gtk_window()), "quill-app-close")) {
    g_object_set_data(G_OBJECT(window->gtk_window()), "quill-app-close", GINT_TO_POINTER(1));
    g_signal_connect(window->gtk_window(), "delete-event", G_CALLBACK(&AppService::on_delete), this);
  }
  listeners_.push_back({std::move(*event), call.window_label, std::move(*channel)});
  call.responder->resolve(nullptr);
}

void AppService::remove_listener(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return call.responder->reject(event.error());
  auto id = arg<std::uint32_t>(call, "id");
  if (!id) return call.responder->reject(id.error());
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.event == *event && l.window == call.window_label && l.channel->id() == *id;
  });
  call.responder->resolve(nullptr);
}

gboolean AppService::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& self = *static_cast<AppService*>(data);
  auto windows = self.app_->windows();
  if (windows.size() != 1 || GTK_WIDGET(windows.front()->gtk_window()) != widget) return FALSE;
  bool told = false;
  for (const auto& l : self.listeners_) {
    if (l.event != "exitRequested") continue;
    l.channel->send({{"event", "exitRequested"}});
    told = true;
  }
  if (!told) return FALSE;
  // Channel messages go out through the main loop: close once they have, so
  // the page hears that the application quits before its window goes.
  self.listeners_.clear();
  post_to_main([window = std::weak_ptr(windows.front())] {
    if (auto w = window.lock(); w && w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  });
  return TRUE;
}

void AppService::drop_window(const std::string& label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == label; });
}

}  // namespace quill::services
