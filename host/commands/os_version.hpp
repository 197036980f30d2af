#pragma once
// The `os_version` command: the system's version text, or none.
#include <optional>
#include <string>

#include "platform/os_release.hpp"

namespace quill::commands {

std::optional<std::string> os_version();

// The answer made from what the system said: none when it said nothing, the
// bytes are not UTF-8 or only white space is left after trimming; otherwise
// the prefix and the trimmed text.
std::optional<std::string> version_answer(const std::optional<platform::SystemVersionOutput>& output);

}  // namespace quill::commands
