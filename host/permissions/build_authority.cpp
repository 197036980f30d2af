#include "permissions/build_authority.hpp"

namespace quill::permissions {
namespace {

// Until the permission table exists: own commands from the host's own pages
// reach the dispatcher; everything else is refused.
class EmptyAuthority final : public Authority {
 public:
  Decision decide(std::string_view key, const CallOrigin& origin) const override {
    Decision d;
    if (!key.starts_with("plugin:") && origin.local) {
      d.road = Decision::Road::own_command;
      return d;
    }
    d.road = Decision::Road::refused;
    d.message = "Command " + std::string(key) + " not allowed by ACL";
    return d;
  }
};

}  // namespace

std::expected<std::shared_ptr<const Authority>, std::string> build_authority() {
  return std::make_shared<EmptyAuthority>();
}

}  // namespace quill::permissions
