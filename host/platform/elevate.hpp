#pragma once
// Swapping an installed bundle as administrator: the system asks for an
// administrator's password (pkexec) and runs the host's own fixed swap helper.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/spawn.hpp"

namespace quill::platform {

// The helper's file name; it lies beside the main executable.
inline constexpr std::string_view swap_helper_name = "quillory-swap-helper";

struct ElevatedSwapFailure {
  // Where the helper last said the previous bundle was: out of its place
  // when the helper could neither put the new one in place nor the previous
  // one back, or was ended between its moves.
  std::optional<std::filesystem::path> previous_left_at;
};

// Puts `new_bundle` in place of `bundle` with the helper beside `executable`.
// Cancelling the password prompt is a failure.
std::expected<void, ElevatedSwapFailure> run_elevated_swap(Spawner& spawner, const std::filesystem::path& executable,
                                                           const std::filesystem::path& new_bundle,
                                                           const std::filesystem::path& bundle);

}  // namespace quill::platform
