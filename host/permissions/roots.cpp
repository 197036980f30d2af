/*
 * Settles the user's root folders once through resolve_path and tells whether a path is a root or
 * one of its ancestors; get maps a Root value to its folder, and Root::none gives an empty
 * optional.
 */
#include "permissions/roots.hpp"

#include <array>

#include "core/ascii.hpp"
#include "permissions/resolve_path.hpp"
#include "platform/folders.hpp"

namespace quill::permissions {
namespace {

std::optional<std::string> resolved(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  return resolve_path(*folder);
}

}  // namespace

const std::optional<std::string>& Roots::get(Root root) const {
  static const std::optional<std::string> none;
  switch (root) {
    case Root::home: return home;
    case Root::document: return document;
    case Root::data: return data;
    case Root::volumes: return volumes;
    case Root::none: break;
  }
  return none;
}

Roots settle_roots() {
  return {resolved(platform::home_folder()), resolved(platform::documents_folder()), resolved(platform::data_folder()),
          resolved(platform::volumes_root())};
}

bool holds_a_root(std::string_view path, const Roots& roots) {
  for (Root root : std::array{Root::home, Root::document, Root::data, Root::volumes}) {
    const auto& folder = roots.get(root);
    if (!folder) continue;
    std::string_view place = *folder;
    if (path == "/" || ascii_iequals(place, path)) return true;
    // Ancestor test: with home "/home/ann", the path "/home" passes because the root's next
    // character is '/', while "/home/an" fails on the 'n'.
    if (place.size() > path.size() && place[path.size()] == '/' && ascii_iequals(place.substr(0, path.size()), path))
      return true;
  }
  return false;
}

}  // namespace quill::permissions
