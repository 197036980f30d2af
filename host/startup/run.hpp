#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config/context.hpp"
#include "startup/bundle_system.hpp"
#include "startup/context_thread.hpp"

namespace quill {
class Application;
class Builder;
}  // namespace quill

namespace quill::startup {

inline constexpr int fatal_status = 101;

using ApplicationBuild =
    std::function<std::expected<std::unique_ptr<Application>, std::string>(Builder&, config::AppContext)>;

// What start-up takes from the system and the shell; the defaults are the real
// ones, tests replace some to reach the failure paths.
struct StartupParts {
  BundleSystem* system = nullptr;  // null: the running system
  ThreadCreate create_thread = ::pthread_create;
  ContextBuilder build_context;        // empty: the built-in configuration with the embedded assets
  ApplicationBuild build_application;  // empty: the configured builder's own build
};

// The host's start-up. Never returns: the process ends when the application
// quits. The command line is not read: nothing of the host comes from it.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run(int argc, char** argv, StartupParts parts);

}  // namespace quill::startup
