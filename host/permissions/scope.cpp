/*
 * Builds path and address patterns and decides file, open-path and open-url requests against
 * scopes. ScopeItem::path strips a leading variable and remembers its Root. Matching then cuts the
 * settled root folder off the resolved path before running the glob on the rest. All three
 * permission checks test deny lists before allow lists. File access joins the global scope with
 * the command scope's parts, while opening paths and addresses looks only at the command scope.
 */
#include "permissions/scope.hpp"

#include <array>
#include <utility>

namespace quill::permissions {
namespace {

struct Variable {
  std::string_view prefix;
  Root root;
};
constexpr std::array variables{Variable{"$HOME", Root::home}, Variable{"$DOCUMENT", Root::document},
                               Variable{"$DATA", Root::data}, Variable{"/Volumes", Root::volumes}};

template <class Items, class Test>
bool any_item(const Items& items, Test&& test) {
  for (const auto& item : items)
    if (test(item)) return true;
  return false;
}

template <class Test>
bool any_in(const CallScope* scope, bool allow, Test&& test) {
  // A null command scope contributes nothing: no deny match and no allow match.
  if (!scope) return false;
  for (const auto& part : scope->parts())
    if (any_item(allow ? part->allow : part->deny, test)) return true;
  return false;
}

}  // namespace

std::expected<ScopeItem, std::string> ScopeItem::path(std::string_view text) {
  Root root = Root::none;
  std::string_view rest = text;
  for (const auto& v : variables) {
    // The prefix must end the text or be followed by '/', so "$HOMEX/a" keeps Root::none and is
    // compiled as written.
    if (text.starts_with(v.prefix) && (text.size() == v.prefix.size() || text[v.prefix.size()] == '/')) {
      root = v.root;
      rest = text.substr(v.prefix.size());
      break;
    }
  }
  auto pattern = Glob::compile(rest);
  if (!pattern) return std::unexpected(pattern.error());
  return ScopeItem(std::string(text), true, root, std::move(*pattern));
}

std::expected<ScopeItem, std::string> ScopeItem::absolute_path(std::string_view text) {
  auto pattern = Glob::compile(text);
  if (!pattern) return std::unexpected(pattern.error());
  return ScopeItem(std::string(text), true, Root::none, std::move(*pattern));
}

std::expected<ScopeItem, std::string> ScopeItem::url(std::string_view text) {
  auto pattern = Glob::compile(text);
  if (!pattern) return std::unexpected(pattern.error());
  return ScopeItem(std::string(text), false, Root::none, std::move(*pattern));
}

bool ScopeItem::matches_path(std::string_view resolved, const Roots& roots, bool literal_leading_dot) const {
  if (!is_path_) return false;
  std::string_view rest = resolved;
  if (root_ != Root::none) {
    const auto& folder = roots.get(root_);
    if (!folder) return false;
    // A root settled as "/" gives an empty prefix so that rest keeps its leading slash; otherwise
    // the pattern would see "etc" instead of "/etc".
    std::string_view prefix = *folder == "/" ? std::string_view() : std::string_view(*folder);
    if (!resolved.starts_with(prefix)) return false;
    rest = resolved.substr(prefix.size());
    // With home "/home/ann", the path "/home/anna/x" starts with the prefix but leaves "a/x",
    // which is refused here so a sibling folder never counts as inside the root.
    if (!rest.empty() && !rest.starts_with('/')) return false;
  }
  return pattern_.matches(rest, path_mode(literal_leading_dot));
}

bool ScopeItem::matches_url(std::string_view address) const {
  return !is_path_ && pattern_.matches(address, text_mode());
}

bool file_access_permitted(std::string_view resolved, const Scope* global, const CallScope* command, const Roots& roots,
                           bool literal_leading_dot) {
  auto test = [&](const ScopeItem& item) { return item.matches_path(resolved, roots, literal_leading_dot); };
  if ((global && any_item(global->deny, test)) || any_in(command, false, test)) return false;
  return (global && any_item(global->allow, test)) || any_in(command, true, test);
}

bool open_path_permitted(std::string_view resolved, const CallScope* command, const Roots& roots) {
  auto test = [&](const ScopeItem& item) { return item.matches_path(resolved, roots, true); };
  return !any_in(command, false, test) && any_in(command, true, test);
}

bool open_url_permitted(std::string_view address, const CallScope* command) {
  auto test = [&](const ScopeItem& item) { return item.matches_url(address); };
  return !any_in(command, false, test) && any_in(command, true, test);
}

}  // namespace quill::permissions
