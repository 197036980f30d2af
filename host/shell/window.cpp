#include "shell/window.hpp"

#include "config/constants.hpp"
#include "core/json.hpp"
#include "core/main_loop.hpp"
#include "shell/application.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/services/channel_data.hpp"

namespace quill {
namespace {

using user_script_ptr = handle<WebKitUserScript*, webkit_user_script_unref>;

class WindowChannel final : public Channel {
 public:
  WindowChannel(std::weak_ptr<Window> window, std::uint32_t id) : window_(std::move(window)), id_(id) {}
  std::uint32_t id() const override { return id_; }
  void send(const json& message) override { send_then(message, {}); }
  void send_then(const json& message, std::move_only_function<void()> delivered) override {
    auto text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > services::inline_message_limit) {
      store(services::ChannelPayload::Kind::json, std::move(text), std::move(delivered));
      return;
    }
    post(services::channel_message_script(id_, text), std::move(delivered));
  }
  void send_bytes(std::vector<std::uint8_t> bytes) override {
    store(services::ChannelPayload::Kind::bytes, std::string(bytes.begin(), bytes.end()));
  }

 private:
  // The page fetches a stored payload when the notice reaches it.
  void store(services::ChannelPayload::Kind kind, std::string body, std::move_only_function<void()> delivered = {}) {
    auto window = window_.lock();
    if (!window) return;
    auto payload = window->resources()->add_message(std::make_shared<services::ChannelPayload>(kind, std::move(body)));
    post(services::channel_payload_script(id_, payload), std::move(delivered));
  }
  void post(std::string script, std::move_only_function<void()> delivered = {}) {
    // Posted in order; evaluation keeps that order in the page.
    post_to_main([window = window_, script = std::move(script), delivered = std::move(delivered)]() mutable {
      if (auto w = window.lock()) w->evaluate(script);
      if (delivered) delivered();
    });
  }

  std::weak_ptr<Window> window_;
  std::uint32_t id_;
};

}  // namespace

Window::Window(Application& app, config::WindowConfig config) : app_(app), config_(std::move(config)) {}

Window::~Window() {
  if (window_) {
    // Gone before its window: the window goes without telling the application.
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
  resources_->close_all();
}

void Window::open() {
  auto manager = g_object_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto scripts = app_.page_scripts(config_.label, config_.label);
  // Only the host's own pages get the bridge.
#ifdef QUILLORY_DEV_SERVER
  const std::string host_pages = app_.context().config.dev_server_url + "*";
#else
  const std::string host_pages = std::string(config::private_origin) + "/*";
#endif
  const gchar* allow[] = {host_pages.c_str(), nullptr};
  user_script_ptr user_script(webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(manager.get(), user_script.get());

  // A new web view is floating: the reference becomes ours, the window adds its own.
  web_view_ = ref_sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                                    "user-content-manager", manager.get(), nullptr)));

  // WebKitGTK binds no zoom keys of its own, so the page can't be zoomed by
  // keyboard. Developer extras (the inspector and its context-menu item) only
  // in a development build.
#ifdef QUILLORY_DEVTOOLS
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(web_view_.get()), TRUE);
#endif
  keep_on_host_pages(app_, *this);

  // GTK keeps the new toplevel in its list; we add a reference of our own.
  window_ = g_object_ptr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  auto* window = window_.get();
  gtk_widget_set_name(GTK_WIDGET(window), config_.label.c_str());

  if (config_.hidden_title || config_.title_bar_style == "Overlay") {
    // GTK can't lay the page under a transparent title bar; the nearest form is
    // a header bar that shows the window buttons and no title text.
    auto* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    if (config_.hidden_title) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(window, bar);
  }
  // The title names the window in window lists even when the bar shows none.
  gtk_window_set_title(window, config_.title.c_str());

  // Sizes are the content area's: the web view asks for the minimum, and GTK
  // counts the default size without the title bar.
  gtk_widget_set_size_request(GTK_WIDGET(web_view_.get()), config_.min_width, config_.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view_.get()));
  gtk_window_set_default_size(window, config_.width, config_.height);
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_keep_above(window, config_.always_on_top);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config_.maximized) gtk_window_maximize(window);
  if (config_.fullscreen) gtk_window_fullscreen(window);
  // dragDropEnabled false needs nothing: dropped files reach the page as the
  // web view's own drag-and-drop events. The macOS-only settings (a click
  // that only activates an inactive window, link previews, screen-capture
  // protection) have no effect here.

  g_signal_connect(window, "destroy", G_CALLBACK(&Window::on_destroy), this);

  auto pixbuf = g_object_ptr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(app_.context().default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, config::icon_size,
                               config::icon_size, config::icon_size * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());

  webkit_web_view_load_uri(web_view_.get(), app_.page_address(config_.url).c_str());
  if (config_.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config_.focus) gtk_window_present(window);
  }
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  window->resources_->close_all();
  // GTK holds the window until its destruction ends.
  window->web_view_.reset();
  window->window_.reset();
  window->app_.window_destroyed(*window);
}

void Window::evaluate(const std::string& script) {
  // Events and channel messages are the host's: never for a foreign page.
  const char* address = web_view_ ? webkit_web_view_get_uri(web_view_.get()) : nullptr;
  if (!address || !app_.is_host_page(address)) return;
  webkit_web_view_evaluate_javascript(web_view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::shared_ptr<Channel> Window::channel(std::uint32_t id) {
  return std::make_shared<WindowChannel>(weak_from_this(), id);
}

void Window::close() {
  if (window_) gtk_window_close(window_.get());
}

}  // namespace quill
