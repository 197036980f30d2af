#pragma once
// Builds the authority object from the built-in permission table and scopes.
#include <expected>
#include <memory>
#include <string>

#include "permissions/authority.hpp"

namespace quill::permissions {

// Fails when a built-in pattern does not compile.
std::expected<std::shared_ptr<const Authority>, std::string> build_authority();

}  // namespace quill::permissions
