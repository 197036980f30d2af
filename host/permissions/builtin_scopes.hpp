#pragma once
// The built-in scopes: command scopes 1 to 4 and the global file scope.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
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

// Where the program lies that runs as `executable`: its bundle
// (<bundle>/Contents/MacOS/<name>), or the executable itself when it lies in
// no bundle (a development run). Resolved through links; none when it can't be.
std::optional<std::string> program_place(const std::string& executable);
// The place of the running program; none when the system doesn't say.
std::optional<std::string> running_program_place();

// Fails only when a pattern does not compile. The global file scope also
// denies `program` (resolved), by itself and everything below it: a page must
// never write the program it runs in.
std::expected<BuiltinScopes, std::string> build_scopes(
    const std::optional<std::string>& program = running_program_place());

}  // namespace quill::permissions
