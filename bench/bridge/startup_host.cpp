// The host's own start-up path, from process start until the main window's
// page has loaded; then the process ends. Timed by bench_startup.
#include <cstdlib>

#include "assets/asset_table.hpp"
#include "commands/command_dispatcher.hpp"
#include "config/context.hpp"
#include "shell/application.hpp"
#include "shell/builder.hpp"

int main() {
  auto context = quill::config::build_app_config(quill::assets::embedded_asset_table());
  if (!context) return 2;
  quill::Builder builder;
  builder.command_handler([](quill::Call& call) { return quill::commands::command_dispatcher(call); });
  auto app = builder.build(std::move(*context));
  if (!app) return 3;
  auto window = (*app)->window("main");
  g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) std::_Exit(0);
                   }),
                   nullptr);
  (*app)->run();
  return 4;
}
