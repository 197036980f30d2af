/*
 * Builds the os_version answer from the platform's version output: valid UTF-8, trimmed,
 * non-empty, then joined after the output's prefix.
 */
#include "commands/os_version.hpp"

#include "core/utf8.hpp"

namespace quill::commands {

std::optional<std::string> version_answer(const std::optional<platform::SystemVersionOutput>& output) {
  if (!output || !valid_utf8(output->bytes)) return std::nullopt;
  auto trimmed = trim_unicode_space(output->bytes);
  if (trimmed.empty()) return std::nullopt;
  // For example, prefix "Linux " and bytes "6.1\n" give "Linux 6.1".
  std::string answer(output->prefix);
  answer += trimmed;
  return answer;
}

std::optional<std::string> os_version() { return version_answer(platform::system_version_output()); }

}  // namespace quill::commands
