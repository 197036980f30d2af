/*
 * Runs a service's reset callback each time a web view starts a load, with at most one connected
 * handler per view and key.
 */
#include "shell/services/page_reset.hpp"

namespace quill::services {
namespace {

using Reset = std::function<void()>;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) (*static_cast<Reset*>(data))();
}

void free_reset(gpointer data, GClosure*) { delete static_cast<Reset*>(data); }

}  // namespace

void on_page_reset(WebKitWebView* view, const char* key, std::function<void()> reset) {
  if (!view || g_object_get_data(G_OBJECT(view), key)) return;
  g_object_set_data(G_OBJECT(view), key, GINT_TO_POINTER(1));
  // The boxed callback lives as long as the connection, and free_reset deletes it when the handler
  // is disconnected.
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new Reset(std::move(reset)), free_reset,
                        GConnectFlags(0));
}

}  // namespace quill::services
