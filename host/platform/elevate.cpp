#include "platform/elevate.hpp"

#include <unistd.h>

namespace quill::platform {

std::expected<void, ElevatedSwapFailure> run_elevated_swap(Spawner& spawner, const std::filesystem::path& executable,
                                                           const std::filesystem::path& new_bundle,
                                                           const std::filesystem::path& bundle) {
  static const std::filesystem::path pkexec = "/usr/bin/pkexec";
  const auto helper = executable.parent_path() / swap_helper_name;
  if (!helper.is_absolute() || access(helper.c_str(), X_OK) != 0 || access(pkexec.c_str(), X_OK) != 0)
    return std::unexpected(ElevatedSwapFailure{});
  auto finished = spawner.run_and_read(pkexec, {helper.string(), new_bundle.string(), bundle.string()});
  if (!finished) return std::unexpected(ElevatedSwapFailure{});
  if (finished->status == 0) return {};
  // The helper prints one absolute path and a line end, and only in that case.
  std::string_view out = finished->output;
  if (!out.ends_with('\n') || !out.starts_with('/')) return std::unexpected(ElevatedSwapFailure{});
  out.remove_suffix(1);
  return std::unexpected(ElevatedSwapFailure{std::filesystem::path(out)});
}

}  // namespace quill::platform
