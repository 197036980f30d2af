#include "permissions/roots.hpp"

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

Roots current_roots() {
  return {resolved(platform::home_folder()), resolved(platform::documents_folder()), resolved(platform::data_folder()),
          resolved(platform::volumes_root())};
}

}  // namespace quill::permissions
