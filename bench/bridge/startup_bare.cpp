// A bare WebKitGTK program: one window, one web view, the same page served
// from memory through a plain scheme handler; ends when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "assets/asset_table.hpp"

namespace {

// Built once, before main runs, and shared by every request the scheme handler serves.
const quill::assets::AssetTable table = quill::assets::embedded_asset_table();

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // An empty path or "/" is served as "/index.html", so loading the bare origin gives the same
  // page as naming it.
  auto bytes = quill::assets::lookup_asset(table, path.empty() || path == "/" ? "/index.html" : path);
  // A path with no entry in the table gets the index page instead.
  if (!bytes) bytes = quill::assets::lookup_asset(table, "/index.html");
  // g_bytes_new copies the bytes, and the stream reads from that copy.
  auto* data = g_bytes_new(bytes->data(), bytes->size());
  auto* stream = g_memory_input_stream_new_from_bytes(data);
  // The content type follows the requested path's suffix: ".js" and ".css" get their own types,
  // and every other path, "/" included, is served as HTML.
  const char* type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), type);
  // Both local references are dropped once finish has been handed the stream.
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  auto* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "quillory");
  webkit_web_context_register_uri_scheme(context, "quillory", serve, nullptr, nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Ends the process at once on the first finished load. _Exit skips destructors and exit
  // handlers, so the measured time stops at the load, and status 0 is the only outcome the
  // start-up timer counts as a good run.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_uri(view, "quillory://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  // Reached only if the main loop returns without a finished load, and the timer counts this
  // nonzero status as a failed run.
  return 4;
}
