#include "startup/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "assets/asset_table.hpp"
#include "commands/command_dispatcher.hpp"
#include "platform/descriptors.hpp"
#include "platform/signals.hpp"
#include "shell/application.hpp"
#include "shell/builder.hpp"
#include "shell/services/dialog.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/process_service.hpp"
#include "shell/services/updater_service.hpp"
#include "startup/bundle_migration.hpp"
#include "update/install.hpp"
#include "update/leftovers.hpp"

namespace quill::startup {
namespace {

// A start-up failure before any window exists: one line, status 101.
[[noreturn]] void fail(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(nullptr);
  std::exit(fatal_status);
}

// The page sees its services registered in this fixed order.
void add_services(Builder& builder) {
  builder.service(std::make_unique<services::DialogService>());
  builder.service(std::make_unique<services::FsService>());
  builder.service(std::make_unique<services::OpenerService>());
  builder.service(std::make_unique<services::UpdaterService>());
  builder.service(std::make_unique<services::ProcessService>());
}

// Folders of an install the host was ended during; on a thread of its own
// so a large one does not hold up the window.
void clean_up_unfinished_installs(BundleSystem& system) {
  std::optional<std::filesystem::path> bundle;
  if (auto executable = system.executable_path())
    if (auto found = update::bundle_of(*executable)) bundle = std::move(*found);
  try {
    std::thread([places = update::install_places(bundle)] { update::remove_unfinished_installs(places); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: they go at a later start.
  }
}

}  // namespace

void run(int argc, char** argv) { run(argc, argv, StartupParts{}); }

void run(int, char**, StartupParts parts) {
  platform::ignore_file_size_signal();
  // Before any thread: the web engine ends the process when it runs out.
  platform::raise_descriptor_limit();
  LinuxBundleSystem running_system;
  BundleSystem& system = parts.system ? *parts.system : running_system;
  migrate_bundle_name(system);
  clean_up_unfinished_installs(system);

  Builder builder;
  add_services(builder);
  builder.command_handler(commands::command_dispatcher);
  builder.setup([](Application&) -> std::expected<void, std::string> { return {}; });

  if (!parts.build_context)
    parts.build_context = [table = assets::embedded_asset_table()] { return config::build_app_config(table); };
  auto context = create_context(parts.build_context, parts.create_thread);
  if (!context) fail(context.error());

  if (!parts.build_application)
    parts.build_application = [](Builder& b, config::AppContext c) { return b.build(std::move(c)); };
  auto app = parts.build_application(builder, std::move(*context));
  if (!app) fail("error while building the application: " + app.error());

  (*app)->run();
  // The application quit: close it down properly, then end without waiting
  // for worker threads that may still be blocked in a system call.
  app->reset();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace quill::startup
