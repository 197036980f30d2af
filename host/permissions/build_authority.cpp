/*
 * Builds the permission table and the built-in scopes, then wraps them in an authority that routes
 * each page call. A call runs as the host's own command, goes to a named service with the joined
 * scope of the table entries that let it in, or is refused with the table's message. The authority
 * owns the table, scopes and roots, and they do not change after it is built.
 */
#include "permissions/build_authority.hpp"

#include <vector>

#include "permissions/builtin_scopes.hpp"
#include "permissions/permission_table.hpp"
#include "permissions/scope.hpp"

namespace quill::permissions {
namespace {

class TableAuthority final : public Authority {
 public:
  TableAuthority(PermissionTable table, BuiltinScopes scopes, Roots roots)
      : table_(std::move(table)), scopes_(std::move(scopes)), roots_(std::move(roots)) {}

  Decision decide(std::string_view key, const CallOrigin& origin) const override {
    Decision d;
    bool own = !key.starts_with("plugin:");
    // A local caller skips the table for the host's own commands unless the table lists them.
    // Otherwise it is checked below, as remote callers are.
    if (own && origin.local && !table_.own_commands_listed) {
      d.road = Decision::Road::own_command;
      d.command = std::string(key);
      return d;
    }
    // The channel fetch is the bridge's own; still, only for the host's pages.
    if (key == channel_fetch_key && origin.local) return service_road(key, {});

    auto kept = resolve_call(table_, key, {origin.window_label, origin.webview_label, origin.local, origin.address});
    if (kept.empty()) {
      d.road = Decision::Road::refused;
      d.message = not_allowed_message(key);
      return d;
    }
    if (own) {
      d.road = Decision::Road::own_command;
      d.command = std::string(key);
      return d;
    }
    return service_road(key, kept);
  }

  std::shared_ptr<const Scope> global_scope(std::string_view service) const override {
    auto it = scopes_.global.find(std::string(service));
    return it == scopes_.global.end() ? nullptr : it->second;
  }

  Roots roots() const override { return roots_; }

 private:
  Decision service_road(std::string_view key, const std::vector<const Entry*>& kept) const {
    Decision d;
    d.road = Decision::Road::service;
    // For "plugin:fs|read" this gives service "fs" and command "read". Text after a second "|" is
    // dropped, and a key with no "|" leaves the command empty.
    auto rest = key.substr(std::string_view("plugin:").size());
    auto bar = rest.find('|');
    d.service = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      auto command = rest.substr(bar + 1);
      d.command = std::string(command.substr(0, command.find('|')));
    }
    std::vector<std::shared_ptr<const Scope>> parts;
    // Table entries whose scope id has no built-in scope are skipped; when no parts are left, the
    // call carries no scope.
    for (const auto* entry : kept)
      if (entry->scope_id)
        if (auto it = scopes_.command.find(*entry->scope_id); it != scopes_.command.end()) parts.push_back(it->second);
    if (!parts.empty()) d.scope = std::make_shared<const CallScope>(std::move(parts));
    return d;
  }

  PermissionTable table_;
  BuiltinScopes scopes_;
  Roots roots_;
};

}  // namespace

std::expected<std::shared_ptr<const Authority>, std::string> build_authority(const std::optional<std::string>& program,
                                                                             Roots roots) {
  auto table = build_permission_table();
  // The table is built before the scopes, and the first failure is returned as it is.
  if (!table) return std::unexpected(table.error());
  auto scopes = build_scopes(program);
  if (!scopes) return std::unexpected(scopes.error());
  return std::make_shared<TableAuthority>(std::move(*table), std::move(*scopes), std::move(roots));
}

}  // namespace quill::permissions
