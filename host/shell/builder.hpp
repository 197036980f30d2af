#pragma once
// Collects what start-up gives the shell, then builds the application.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/context.hpp"
#include "shell/application.hpp"
#include "shell/service.hpp"

namespace quill {

using SetupHook = std::function<std::expected<void, std::string>(Application&)>;

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);

  // Initialises GTK, builds the application from the context, runs the set-up
  // hook and opens the configured windows. Main thread.
  std::expected<std::unique_ptr<Application>, std::string> build(config::AppContext context);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
  SetupHook setup_;
};

}  // namespace quill
