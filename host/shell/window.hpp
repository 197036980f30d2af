#pragma once
// One window of the host: a GTK window holding one WebKit web view. Each web
// view carries the label of its window and a handle table of its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/context.hpp"
#include "core/channel.hpp"
#include "core/handle.hpp"
#include "core/resource_table.hpp"

namespace quill {

class Application;

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(Application& app, config::WindowConfig config);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the widgets and loads the page. Main thread.
  void open();

  const std::string& label() const { return config_.label; }
  const config::WindowConfig& config() const { return config_; }
  // Null once the window is destroyed.
  GtkWindow* gtk_window() const { return window_.get(); }
  WebKitWebView* web_view() const { return web_view_.get(); }
  const std::shared_ptr<ResourceTable>& resources() const { return resources_; }

  // Runs script in the page (main thread); the result is ignored.
  void evaluate(const std::string& script);
  // A channel to the page function registered under `id`. Any thread.
  std::shared_ptr<Channel> channel(std::uint32_t id);
  // Closes the window as if the person had closed it.
  void close();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);

  Application& app_;
  config::WindowConfig config_;
  // A toplevel belongs to GTK's list of toplevels until it is destroyed: these
  // are references of our own beside GTK's, dropped when the window is
  // destroyed; a Window that goes first destroys its window.
  g_object_ptr<GtkWindow> window_;
  g_object_ptr<WebKitWebView> web_view_;
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
};

}  // namespace quill
