#pragma once
// What the system says about its version, before the host checks and trims it.
// Linux: the os-release PRETTY_NAME. (macOS would run "/usr/bin/sw_vers"
// "-productVersion" and prefix "macOS ".)
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quill::platform {

struct SystemVersionOutput {
  // The bytes as the system gave them: not yet checked for UTF-8 or trimmed.
  std::string bytes;
  // What the answer starts with; nothing on Linux.
  std::string_view prefix;
};

// The os-release files in the order they are consulted.
std::span<const std::filesystem::path> os_release_files();

// PRETTY_NAME of the first os-release file that can be read; none when that
// file can't be read whole or has no PRETTY_NAME.
std::optional<SystemVersionOutput> system_version_output(
    std::span<const std::filesystem::path> files = os_release_files());

// The value of `key` in os-release text, with its shell-style quoting undone;
// none when the key is absent or its value is malformed. The last assignment wins.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace quill::platform
