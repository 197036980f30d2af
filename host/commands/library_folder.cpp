/*
 * Finds the library folder: a non-empty, trimmed `path` string in library.json under the home
 * folder wins; any unreadable, invalid or unsuitable file falls back to Documents/Quillory under
 * the home folder.
 */
#include "commands/library_folder.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/folders.hpp"

namespace quill::commands {
namespace {

// The trimmed `path` of library.json; none for every kind of unusable file.
std::optional<std::string> path_from_settings(const std::string& home) {
  std::ifstream in(home + "/Library/Application Support/Quillory/library.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only a read error is refused here; reaching the end of the file is normal.
  if (in.bad()) return std::nullopt;
  std::string text = buffer.str();
  // The bytes must be valid UTF-8 before they are parsed or trimmed.
  if (!valid_utf8(text)) return std::nullopt;
  auto doc = parse_json_limited(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find("path");
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  auto trimmed = trim_unicode_space(it->get_ref<const std::string&>());
  // A path of only white space counts as no path and falls back to the default folder.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<std::string, std::string> resolve_library_folder() {
  auto home = platform::home_folder();
  if (!home) return std::unexpected("unknown path");
  if (auto named = path_from_settings(*home)) return *named;
  return *home + "/Documents/Quillory";
}

}  // namespace quill::commands
