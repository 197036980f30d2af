#pragma once
// The "app" service: what the application is, and application-level events.
//
//   name, version, identifier        -> the built-in product name, version and identifier
//   shell_version                    -> the version of this web-view shell
//   bundle_type                      -> "App": the host ships as an application bundle folder
//   supports_multiple_windows        -> true
//   register_listener { event, handler: "__CHANNEL__:<id>" } -> null
//   remove_listener { event, id }    -> null; `id` is the channel's id
//
// The one application event on GTK is "exitRequested": the person closed the
// last window, so the application is about to quit. Listeners get
// {"event": "exitRequested"} on their channel before the window goes.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "shell/service.hpp"

namespace quill::services {

inline constexpr std::string_view shell_version = "1.0.0";

class AppService final : public Service {
 public:
  std::string_view name() const override { return "app"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

 private:
  struct Listener {
    std::string event;
    std::string window;
    std::shared_ptr<Channel> channel;
  };

  static const CommandTable<Command<AppService>>& commands();

  Reply register_listener(Call& call);
  Reply remove_listener(Call& call);
  void watch_close(const std::string& window_label);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  void drop_window(const std::string& label);

  Application* app_ = nullptr;
  std::vector<Listener> listeners_;
};

}  // namespace quill::services
