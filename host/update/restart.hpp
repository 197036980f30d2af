#pragma once
// Starting the application again after an update.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spawn.hpp"

namespace quill::update {

// The CFBundleExecutable value of an XML property list, when it is a plain
// file name.
std::optional<std::string> bundle_executable_name(std::string_view plist);

// The program a relaunch starts: the executable that the bundle holding
// `executable` names in Contents/Info.plist, else `executable` itself.
std::filesystem::path relaunch_program(const std::filesystem::path& executable);

struct RestartEnv {
  std::filesystem::path executable;  // as it was at start-up
  std::vector<std::string> args;     // the process's arguments, its name first
  std::shared_ptr<platform::Spawner> spawner;
  std::function<void(int)> end_process;

  static RestartEnv system();
};

// Starts the new instance detached, with the arguments after the first, and
// ends this process with status 0 (also when the start failed).
void restart(const RestartEnv& env);

}  // namespace quill::update
