/*
 * Builds the built-in table of allowed plugin commands and says, for one call, which of its
 * entries let that call through. build_permission_table walks the service-to-command lists and
 * forms each key as "plugin:<service>|<command>". Each key gets one entry per scope id from
 * scope_ids_of, each limited to the host's own pages in the windows "main" and "projector".
 * resolve_call first looks in the denied map, then filters the key's allowed entries by page
 * context and by window or web view label. The built table leaves the denied map empty, so only a
 * table changed after building refuses through it.
 */
#include "permissions/permission_table.hpp"

#include <initializer_list>

#include "permissions/builtin_scopes.hpp"

namespace quill::permissions {
namespace {

// One service name and its command names; for "menu" and "append" the key built from them is
// "plugin:menu|append".
struct ServiceCommands {
  std::string_view service;
  std::initializer_list<std::string_view> commands;
};

// "shell_version" is the key of the shell's own version query.
// clang-format off: the table keeps its own layout
const std::initializer_list<ServiceCommands> allowed_commands{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
      "supports_multiple_windows", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "remove", "rename", "write", "write_file",
      "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "set_fullscreen",
      "start_dragging",
      "theme",
      "title"}},
};
// clang-format on

// The scope ids of keys whose entries carry one; every other key has the
// one common entry without a scope.
std::vector<std::optional<std::uint64_t>> scope_ids_of(std::string_view key) {
  // Each id returned becomes its own entry, so "plugin:opener|open_path" gets two entries, one per
  // scope id, and one call can match both.
  if (key == "plugin:fs|rename") return {rename_scope_id};
  if (key == "plugin:opener|open_url") return {open_url_scope_id};
  if (key == "plugin:opener|open_path") return {open_home_scope_id, open_volume_scope_id};
  // A single empty optional yields exactly one entry with no scope; an empty vector would leave
  // the key with no entries at all.
  return {std::nullopt};
}

// The common entry: the host's own pages in the windows "main" and "projector".
std::expected<Entry, std::string> common_entry(std::optional<std::uint64_t> scope_id) {
  Entry entry;
  entry.scope_id = scope_id;
  for (auto label : {"main", "projector"}) {
    auto glob = Glob::compile(label);
    if (!glob) return std::unexpected(glob.error());
    entry.windows.push_back(std::move(*glob));
  }
  return entry;
}

// Local and remote never mix: a local entry admits only local callers, and a remote entry admits a
// remote caller only when its address pattern exists and matches the caller's address.
bool contexts_agree(const Entry& entry, const CallSource& source) {
  if (entry.local || source.local) return entry.local && source.local;
  return entry.remote_address && entry.remote_address->matches(source.address, text_mode());
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (p.matches(label, text_mode())) return true;
  return false;
}

}  // namespace

std::expected<PermissionTable, std::string> build_permission_table() {
  PermissionTable table;
  for (const auto& group : allowed_commands) {
    for (auto command : group.commands) {
      std::string key = "plugin:" + std::string(group.service) + "|" + std::string(command);
      std::vector<Entry> entries;
      for (auto id : scope_ids_of(key)) {
        auto entry = common_entry(id);
        if (!entry) return std::unexpected(entry.error());
        entries.push_back(std::move(*entry));
      }
      table.allowed.emplace(std::move(key), std::move(entries));
    }
  }
  return table;
}

std::vector<const Entry*> resolve_call(const PermissionTable& table, std::string_view key, const CallSource& source) {
  // A denied entry refuses the call on context alone, before any allowed entry is looked at and
  // without checking window or web view labels.
  if (auto denied = table.denied.find(key); denied != table.denied.end())
    for (const auto& entry : denied->second)
      if (contexts_agree(entry, source)) return {};
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end()) return {};
  std::vector<const Entry*> kept;
  for (const auto& entry : allowed->second) {
    if (!contexts_agree(entry, source)) continue;
    // An entry is kept when either its web view or its window patterns match; entries from
    // common_entry have no web view patterns, so only the window labels "main" and "projector"
    // admit them.
    if (any_matches(entry.webviews, source.webview_label) || any_matches(entry.windows, source.window_label))
      kept.push_back(&entry);
  }
  return kept;
}

}  // namespace quill::permissions
