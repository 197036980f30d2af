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
  // The helper writes a line with the previous bundle's absolute path each
  // time it moves it: the last whole line is where it was when the helper
  // ended, finished or not.
  std::string_view out = finished->output;
  if (!out.ends_with('\n')) return std::unexpected(ElevatedSwapFailure{});
  out.remove_suffix(1);
  if (const auto before = out.rfind('\n'); before != std::string_view::npos) out.remove_prefix(before + 1);
  if (!out.starts_with('/')) return std::unexpected(ElevatedSwapFailure{});
  return std::unexpected(ElevatedSwapFailure{std::filesystem::path(out)});
}

}  // namespace quill::platform
