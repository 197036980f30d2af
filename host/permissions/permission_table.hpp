#pragma once
// The permission table: which "plugin:<service>|<command>" keys may be called,
// from which windows and web views, by pages of which origin, with which scope.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/glob.hpp"

namespace quill::permissions {

// The shell's own version query (one of the table's keys) and the bridge's
// channel-data fetch (outside the table, always let through for own pages).
inline constexpr std::string_view shell_version_key = "plugin:app|shell_version";
inline constexpr std::string_view channel_fetch_key = "plugin:__channel__|fetch";

struct Entry {
  // Local: the host's own pages. Remote: pages whose address matches `remote_address`.
  bool local = true;
  std::optional<Glob> remote_address;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct PermissionTable {
  // Keys compare as bytes: exact, case-sensitive, untrimmed.
  std::map<std::string, std::vector<Entry>, std::less<>> allowed;
  std::map<std::string, std::vector<Entry>, std::less<>> denied;
  // When true, own commands would need entries like any other command.
  bool own_commands_listed = false;
};

struct CallSource {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view address;  // the calling page's address, for remote pages
};

// The built-in table. Fails only when a pattern does not compile.
std::expected<PermissionTable, std::string> build_permission_table();

// The entries that fit the call, in table order; none when it is refused.
std::vector<const Entry*> resolve_call(const PermissionTable& table, std::string_view key, const CallSource& source);

}  // namespace quill::permissions
