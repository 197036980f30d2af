#pragma once
// Builds the authority object from the built-in permission table and scopes.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "permissions/authority.hpp"
#include "permissions/builtin_scopes.hpp"

namespace quill::permissions {

// Fails when a built-in pattern does not compile. `program` is the running
// program's place, which the file scope denies (see build_scopes); `roots`
// are kept for the life of the authority.
std::expected<std::shared_ptr<const Authority>, std::string> build_authority(
    const std::optional<std::string>& program = running_program_place(), Roots roots = settle_roots());

}  // namespace quill::permissions
