/*
 * Runs the web host: one WebKit context whose website data lives in a per-identifier folder, with
 * the private page scheme and the bridge scheme both routed back to this object. Windows are kept
 * as shared pointers in windows_, looked up by label or web view, capped at max_windows, and
 * removed through window_destroyed, which tells the close observers and quits the GTK loop once
 * none remain. Page scripts and the origin checks decide what the host treats as its own pages; a
 * development build also accepts the development server's address.
 */
#include "shell/application.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "config/constants.hpp"
#include "core/handle.hpp"
#include "platform/folders.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/scheme.hpp"

namespace quill {
namespace {

// Website data (local storage, indexed database) lives in a folder of the
// host's, so it survives restarts.
std::string website_data_folder(const config::AppContext& context) {
  auto data = platform::data_folder();
  // Without a data folder the temporary folder takes its place.
  std::string base = data ? *data : platform::temp_folder();
  return base + "/" + context.config.identifier + "/WebKit";
}

}  // namespace

Application::Application(config::AppContext context, std::vector<std::unique_ptr<Service>> services,
                         CommandHandler handler)
    : context_(std::move(context)), services_(std::move(services)), command_handler_(std::move(handler)) {
  auto folder = website_data_folder(context_);
  auto manager = g_object_ptr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", (folder + "/data").c_str(), "base-cache-directory", (folder + "/cache").c_str(), nullptr));
  web_context_ = g_object_ptr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  // Needs web_context_ set first; both handlers get this object as user data, so it is
  // non-copyable to keep that address valid.
  register_schemes();
}

Application::~Application() {
  // Iterates over a copy, because destroying a window can lead back to window_destroyed, which
  // erases from windows_.
  for (auto& w : std::vector(windows_)) {
    if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
  }
}

void Application::register_schemes() {
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  // Both schemes are marked secure and CORS-enabled; the first serves the host's pages, the second
  // carries bridge calls.
  for (auto scheme : {config::private_scheme, config::ipc_scheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(config::private_scheme).c_str(), serve_page,
                                         this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(config::ipc_scheme).c_str(),
                                         handle_bridge_request, this, nullptr);
}

std::expected<std::shared_ptr<Window>, std::string> Application::create_window(const config::WindowConfig& config) {
  if (window(config.label)) return std::unexpected("a window with the label `" + config.label + "` already exists");
  // Each window holds a web process and host descriptors; the application
  // has two, and a page may not open them without end.
  if (windows_.size() >= max_windows)
    return std::unexpected("can't open the window `" + config.label + "`: " + std::to_string(max_windows) +
                           " windows are open");
  auto w = std::make_shared<Window>(*this, config);
  // The window is already in windows_ when open() runs, so window() and window_for() find it
  // during opening.
  windows_.push_back(w);
  w->open();
  return w;
}

std::shared_ptr<Window> Application::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<Window> Application::window_for(WebKitWebView* web_view) const {
  for (const auto& w : windows_)
    if (web_view && w->web_view() == web_view) return w;
  return nullptr;
}

Service* Application::service(std::string_view name) const {
  for (const auto& s : services_)
    if (s->name() == name) return s.get();
  return nullptr;
}

std::string Application::page_address(std::string_view url) const {
#ifdef QUILLORY_DEV_SERVER
  // The development server's address and the url are joined as given, so the url brings its own
  // separator.
  return context_.config.dev_server_url + std::string(url);
#else
  // For example, a url of "index.html" loads the private origin followed by "/index.html".
  return std::string(config::private_origin) + "/" + std::string(url);
#endif
}

std::string Application::page_scripts(std::string_view window_label, std::string_view webview_label) const {
  std::string scripts;
#ifdef QUILLORY_DEV_SERVER
  // The development server sends no policy of its own: set it before any page script runs.
  json policy = context_.config.development_policy;
  // dump() quotes and escapes the policy as a JSON string, which the script then uses as a string
  // literal.
  scripts +=
      "(()=>{const m=document.createElement('meta');m.httpEquiv='Content-Security-Policy';m.content=" + policy.dump() +
      ";document.documentElement.prepend(m);})();\n";
#endif
  scripts += bridge_script(window_label, webview_label);
  for (const auto& s : services_) {
    auto script = s->page_script();
    // The leading semicolon keeps a previous script lacking one from running into this one.
    if (!script.empty()) scripts += "\n;" + script;
  }
  return scripts;
}

bool Application::is_local_origin(std::string_view origin) const {
#ifdef QUILLORY_DEV_SERVER
  std::string dev = context_.config.dev_server_url;
  if (dev.ends_with('/')) dev.pop_back();
  if (origin == dev) return true;
#endif
  return origin == config::private_origin;
}

bool Application::is_host_page(std::string_view address) const {
  auto under = [&](std::string_view origin) {
    // The slash ends the authority: "quillory://localhost.example/" is no host page.
    return address == origin || (address.starts_with(origin) && address.substr(origin.size()).starts_with('/'));
  };
#ifdef QUILLORY_DEV_SERVER
  std::string_view dev = context_.config.dev_server_url;
  if (dev.ends_with('/')) dev.remove_suffix(1);
  if (under(dev)) return true;
#endif
  return under(config::private_origin);
}

void Application::run() {
  running_ = true;
  // With no windows the loop is never entered, as nothing would close a window to end it.
  if (!windows_.empty()) gtk_main();
  running_ = false;
}

void Application::quit() {
  // Outside run() this does nothing.
  if (running_) gtk_main_quit();
}

void Application::window_destroyed(Window& window) {
  std::string label = window.label();
  auto keep = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; });
  // dying keeps the Window alive until this returns, so the reference stays valid while observers
  // run.
  std::shared_ptr<Window> dying;
  if (keep != windows_.end()) {
    dying = *keep;
    windows_.erase(keep);
  }
  // Observers run after the window has left windows_, so window(label) no longer finds it.
  for (auto& observer : close_observers_) observer(label);
  // The person closing the last window quits the application.
  if (windows_.empty()) quit();
}

void Application::on_window_closed(std::function<void(const std::string&)> observer) {
  // Observers are kept for the application's life and called in the order they were added.
  close_observers_.push_back(std::move(observer));
}

}  // namespace quill
