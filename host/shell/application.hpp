#pragma once
// The running application: the context, the services, the windows, the web
// context with the private scheme and the bridge, and the GTK main loop.
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.hpp"
#include "core/call.hpp"
#include "core/handle.hpp"
#include "shell/service.hpp"
#include "shell/window.hpp"

namespace quill {

using CommandHandler = std::function<bool(Call&)>;

class Application {
 public:
  Application(config::AppContext context, std::vector<std::unique_ptr<Service>> services, CommandHandler handler);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const config::AppContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }

  // Opens a window of the host's own pages. Fails for a label already in use.
  // At most `max_windows` at a time.
  std::expected<std::shared_ptr<Window>, std::string> create_window(const config::WindowConfig& config);
  static constexpr std::size_t max_windows = 8;
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<Window> window_for(WebKitWebView* web_view) const;
  std::vector<std::shared_ptr<Window>> windows() const { return windows_; }

  Service* service(std::string_view name) const;
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  const CommandHandler& command_handler() const { return command_handler_; }

  // The address a window's `url` setting loads.
  std::string page_address(std::string_view url) const;
  // Script every host page gets before it loads (the bridge and the services' scripts).
  std::string page_scripts(std::string_view window_label, std::string_view webview_label) const;
  // Whether a page origin counts as the host's own.
  bool is_local_origin(std::string_view origin) const;
  // Whether an address is one of the host's own pages.
  bool is_host_page(std::string_view address) const;

  // Runs the GTK main loop until quit() or the last window closes.
  void run();
  void quit();

  // Expires when the application is gone: work that comes back to the main
  // loop later checks it first.
  std::weak_ptr<const void> lifetime() const { return alive_; }

  // Called by windows.
  void window_destroyed(Window& window);
  // Observers of closing windows (services drop per-window state here).
  void on_window_closed(std::function<void(const std::string& label)> observer);

 private:
  void register_schemes();

  config::AppContext context_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler command_handler_;
  g_object_ptr<WebKitWebContext> web_context_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::vector<std::function<void(const std::string&)>> close_observers_;
  bool running_ = false;
  std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

}  // namespace quill
