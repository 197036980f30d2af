/*
 * Collects services, a command handler and a set-up hook through chained setters, and build turns
 * them into one Application. build marks the main thread, initialises GTK, appends the core
 * services after the caller's own, constructs the application, attaches each service, runs the
 * hook and opens every configured window, returning the first failure as its error.
 */
#include "shell/builder.hpp"

#include <gtk/gtk.h>

#include "core/main_loop.hpp"
#include "shell/services/core_services.hpp"

namespace quill {

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(config::AppContext context) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // Copied before the context is moved into the application below.
  auto windows = context.config.windows;
  for (auto& s : core_services()) services_.push_back(std::move(s));
  auto app = std::make_unique<Application>(std::move(context), std::move(services_), std::move(handler_));
  for (auto& s : app->services()) s->attach(*app);
  if (setup_) {
    if (auto ok = setup_(*app); !ok) return std::unexpected(ok.error());
  }
  for (const auto& w : windows) {
    auto opened = app->create_window(w);
    if (!opened) return std::unexpected(opened.error());
  }
  return app;
}

}  // namespace quill
