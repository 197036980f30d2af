#include "platform/elevate.hpp"

#include <unistd.h>

namespace quill::platform {

bool run_elevated_swap(Spawner& spawner, const std::filesystem::path& executable,
                       const std::filesystem::path& new_bundle, const std::filesystem::path& bundle) {
  static const std::filesystem::path pkexec = "/usr/bin/pkexec";
  const auto helper = executable.parent_path() / swap_helper_name;
  if (!helper.is_absolute() || access(helper.c_str(), X_OK) != 0 || access(pkexec.c_str(), X_OK) != 0) return false;
  auto status = spawner.run_and_wait(pkexec, {helper.string(), new_bundle.string(), bundle.string()});
  return status && *status == 0;
}

}  // namespace quill::platform
