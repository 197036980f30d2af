#pragma once
// The built-in scopes: command scopes 1 to 4 and the global file scope.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "permissions/scope.hpp"

namespace quill::permissions {

// Command scope ids named by the permission table's entries.
inline constexpr std::uint64_t rename_scope_id = 1;       // folders a rename never touches
inline constexpr std::uint64_t open_home_scope_id = 2;    // sale PDFs in the home and Documents folders
inline constexpr std::uint64_t open_url_scope_id = 3;     // addresses that may be opened
inline constexpr std::uint64_t open_volume_scope_id = 4;  // sale PDFs on mounted volumes

struct BuiltinScopes {
  std::map<std::uint64_t, std::shared_ptr<const Scope>> command;
  std::map<std::string, std::shared_ptr<const Scope>> global;  // by service name: "fs"
};

// Fails only when a pattern does not compile.
std::expected<BuiltinScopes, std::string> build_scopes();

}  // namespace quill::permissions
