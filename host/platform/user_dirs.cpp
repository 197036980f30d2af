/*
 * Finds a user's XDG folders by reading user-dirs.dirs afresh on each call, falling back to the
 * usual folder under home. The enumerator picks an XDG key and a default name, the file's matching
 * lines are unquoted and expanded, and the last usable one is returned. Environment paths count
 * only when absolute.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "core/trim.hpp"
#include "platform/folders.hpp"

namespace quill::platform {
namespace {

struct Known {
  std::string_view key;   // as in XDG_<key>_DIR
  std::string_view name;  // the default folder under home
};

Known known(UserDir which) {
  switch (which) {
    case UserDir::desktop: return {"DESKTOP", "Desktop"};
    case UserDir::download: return {"DOWNLOAD", "Downloads"};
    case UserDir::templates: return {"TEMPLATES", "Templates"};
    case UserDir::public_share: return {"PUBLICSHARE", "Public"};
    case UserDir::music: return {"MUSIC", "Music"};
    case UserDir::pictures: return {"PICTURES", "Pictures"};
    case UserDir::videos: return {"VIDEOS", "Videos"};
  }
  // Reached only for a value outside the enumerators; the empty key matches no real entry and the
  // fallback is home plus a slash.
  return {"", ""};
}

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as unset, so callers fall back to the home-based default.
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// One value of user-dirs.dirs: "$HOME/<rest>" or an absolute path, in double
// quotes, with backslash escapes. Anything else is not a usable entry.
std::optional<std::string> parse_value(std::string_view text, const std::string& home) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  // Text after the last quote is ignored; with no closing quote, end is 0 and the value is
  // refused.
  auto end = text.find_last_of('"');
  if (end == 0) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < end; ++i) {
    // A backslash drops itself and keeps the next character, so "\"" yields a quote.
    if (text[i] == '\\' && i + 1 < end) ++i;
    value += text[i];
  }
  if (value.starts_with("$HOME")) {
    auto rest = value.substr(5);
    // "$HOMEx" is refused, but "$HOME", "$HOME/" and "$HOME/Music//" are not; the last becomes
    // <home>/Music after the trailing slashes go.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    return rest == "/" || rest.empty() ? home : home + rest;
  }
  if (value.starts_with('/')) return value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> user_dir(UserDir which) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  auto [key, name] = known(which);
  auto config = absolute_env("XDG_CONFIG_HOME").value_or(*home + "/.config");
  // A missing or unreadable file gives no lines, so the default folder is returned.
  std::ifstream file(config + "/user-dirs.dirs");
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::optional<std::string> found;
  for (std::string line; std::getline(file, line);) {
    // Leading spaces and tabs are allowed before the key and before a comment sign.
    auto rest = trim_front(line, " \t");
    if (rest.empty() || rest.front() == '#') continue;
    if (!rest.starts_with(wanted)) continue;
    rest.remove_prefix(wanted.size());
    // The last usable entry wins, as xdg-user-dirs reads it.
    if (auto value = parse_value(rest, *home)) found = value;
  }
  return found ? found : std::optional<std::string>(*home + "/" + std::string(name));
}

std::optional<std::string> runtime_folder() { return absolute_env("XDG_RUNTIME_DIR"); }

std::optional<std::string> font_folder() {
  // XDG_DATA_HOME wins even when the home folder can't be found.
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data + "/fonts";
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/.local/share/fonts";
}

}  // namespace quill::platform
