/*
 * Turns accelerator text into a GDK key and modifier mask. The text is split on '+', and each part
 * is either a modifier or the single key. Modifier names are matched without regard to case and
 * OR-ed into the mask. The key may be one printable character, a named key, a "KeyQ"/"Digit1"
 * code, or F1 to F24. A trailing "++" or a lone "+" stands for the plus key itself.
 */
#include "shell/services/menu_accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace quill::services {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Exact match on the lower-cased part; an unknown name yields nullopt, and the part is then tried
// as the key.
std::optional<GdkModifierType> modifier(std::string_view token) {
  static constexpr std::pair<std::string_view, GdkModifierType> names[] = {
      {"cmdorctrl", GDK_CONTROL_MASK},
      {"commandorcontrol", GDK_CONTROL_MASK},
      {"cmdorcontrol", GDK_CONTROL_MASK},
      {"commandorctrl", GDK_CONTROL_MASK},
      {"ctrl", GDK_CONTROL_MASK},
      {"control", GDK_CONTROL_MASK},
      {"cmd", GDK_SUPER_MASK},
      {"command", GDK_SUPER_MASK},
      {"super", GDK_SUPER_MASK},
      {"meta", GDK_SUPER_MASK},
      {"alt", GDK_MOD1_MASK},
      {"option", GDK_MOD1_MASK},
      {"shift", GDK_SHIFT_MASK},
  };
  auto name = lower(token);
  for (auto& [text, mask] : names)
    if (name == text) return mask;
  return std::nullopt;
}

// Returns 0 for an unknown name; 0 means "no key" throughout this file.
guint named_key(std::string_view token) {
  static constexpr std::pair<std::string_view, guint> names[] = {
      {"plus", GDK_KEY_plus},           {"space", GDK_KEY_space},        {"tab", GDK_KEY_Tab},
      {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete},      {"del", GDK_KEY_Delete},
      {"insert", GDK_KEY_Insert},       {"escape", GDK_KEY_Escape},      {"esc", GDK_KEY_Escape},
      {"enter", GDK_KEY_Return},        {"return", GDK_KEY_Return},      {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down},           {"left", GDK_KEY_Left},          {"right", GDK_KEY_Right},
      {"arrowup", GDK_KEY_Up},          {"arrowdown", GDK_KEY_Down},     {"arrowleft", GDK_KEY_Left},
      {"arrowright", GDK_KEY_Right},    {"home", GDK_KEY_Home},          {"end", GDK_KEY_End},
      {"pageup", GDK_KEY_Page_Up},      {"pagedown", GDK_KEY_Page_Down},
  };
  auto name = lower(token);
  for (auto& [text, key] : names)
    if (name == text) return key;
  // Key codes in the page's own style: "KeyQ", "Digit1".
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3])))
    return gdk_unicode_to_keyval(static_cast<guint32>(name[3]));
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5])))
    return gdk_unicode_to_keyval(static_cast<guint32>(name[5]));
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    // Any non-digit drives n negative and fails the range check: "f12" gives 12, while "f1x" and
    // "f0" are rejected.
    for (char c : name.substr(1)) n = std::isdigit(static_cast<unsigned char>(c)) ? n * 10 + (c - '0') : -100;
    // F-key keyvals are consecutive, so F12 is GDK_KEY_F1 + 11.
    if (n >= 1 && n <= 24) return GDK_KEY_F1 + static_cast<guint>(n - 1);
  }
  return 0;
}

guint key(std::string_view token) {
  if (token.size() == 1) {
    auto c = static_cast<unsigned char>(token[0]);
    // Letters are matched in lower case; Shift is a modifier of its own.
    if (std::isgraph(c)) return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
    return 0;
  }
  return named_key(token);
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  auto fail = [&](std::string reason) {
    return std::unexpected("invalid accelerator `" + std::string(text) + "`: " + reason);
  };
  std::vector<std::string_view> tokens;
  std::string_view rest = text;
  // "Ctrl++" ends in the plus key itself.
  bool plus_key = rest.size() >= 2 && rest.ends_with("++");
  if (plus_key)
    rest.remove_suffix(2);
  else if (rest == "+")
    rest = {}, plus_key = true;
  while (!rest.empty()) {
    auto at = rest.find('+');
    tokens.push_back(rest.substr(0, at));
    rest = at == std::string_view::npos ? std::string_view{} : rest.substr(at + 1);
    // A trailing '+' such as "Ctrl+" adds an empty part; a leading one, as in "+A", gives an empty
    // first part. Both fail as "empty part".
    if (at != std::string_view::npos && rest.empty()) tokens.push_back({});
  }
  if (plus_key) tokens.push_back("+");

  Accelerator accelerator;
  for (auto token : tokens) {
    if (token.empty()) return fail("empty part");
    if (auto mask = modifier(token)) {
      accelerator.mods = GdkModifierType(accelerator.mods | *mask);
      continue;
    }
    // A second non-modifier part fails, e.g. "A+B".
    if (accelerator.key != 0) return fail("more than one key");
    accelerator.key = key(token);
    if (accelerator.key == 0) return fail("unknown key `" + std::string(token) + "`");
  }
  // Modifiers alone, such as "Ctrl+Shift", fail with "no key".
  if (accelerator.key == 0) return fail("no key");
  return accelerator;
}

}  // namespace quill::services
