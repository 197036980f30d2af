#include "permissions/builtin_scopes.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "config/constants.hpp"
#include "permissions/resolve_path.hpp"
#include "platform/running_process.hpp"

namespace quill::permissions {
namespace {

using Items = std::span<const std::string_view>;

// Keeps the order of `texts`; `paths` picks path items over address items.
std::expected<std::vector<ScopeItem>, std::string> compile(Items texts, bool paths) {
  std::vector<ScopeItem> items;
  for (auto text : texts) {
    auto item = paths ? ScopeItem::path(text) : ScopeItem::url(text);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// `more_deny` holds items already compiled and is appended after `deny`.
std::expected<std::shared_ptr<const Scope>, std::string> make_scope(Items allow, Items deny, bool paths,
                                                                    std::vector<ScopeItem> more_deny = {}) {
  auto a = compile(allow, paths);
  if (!a) return std::unexpected(a.error());
  auto d = compile(deny, paths);
  if (!d) return std::unexpected(d.error());
  std::move(more_deny.begin(), more_deny.end(), std::back_inserter(*d));
  return std::make_shared<const Scope>(Scope{std::move(*a), std::move(*d)});
}

constexpr std::string_view rename_deny[] = {
    "$HOME",
    "$HOME/Library",
    "$HOME/AppData",
    "$HOME/AppData/Local",
    "$HOME/AppData/Roaming",
    "$HOME/AppData/Roaming/Microsoft",
    "$HOME/AppData/Roaming/Microsoft/Windows",
    "$DATA",
    "$DATA/Quillory",
};

constexpr std::string_view open_home_allow[] = {"$HOME/**/Releases/*/*.pdf", "$DOCUMENT/**/Releases/*/*.pdf"};
constexpr std::string_view open_volume_allow[] = {"/Volumes/**/Releases/*/*.pdf"};

// Compiled as address items, not as paths.
constexpr std::string_view open_url_allow[] = {
    "https://claude.ai/*",              // the model vendor's chat site
    "https://quillory.app/*",           // the product's web site
    "https://console.anthropic.com/*",  // the model vendor's developer console
    "mailto:*",
    "https://discord.gg/*",   // community invite links
    "https://discord.com/*",  // community chat
    "lmstudio://*",           // a local model server's own scheme
};

constexpr std::string_view fs_allow[] = {"$HOME/**", "$DOCUMENT", "$DOCUMENT/**", "/Volumes/**"};

constexpr std::string_view fs_deny[] = {
    // dot-entries directly in the home folder
    "$HOME/.*",
    "$HOME/.*/**",
    // version control at any depth
    "$HOME/**/.git",
    "$HOME/**/.git/**",
    "/Volumes/**/.git",
    "/Volumes/**/.git/**",
    // start-up items, keychains, scripts, settings, containers, extensions
    "$HOME/Library/LaunchAgents",
    "$HOME/Library/LaunchAgents/**",
    "$HOME/Library/Keychains",
    "$HOME/Library/Keychains/**",
    "$HOME/Library/Scripts",
    "$HOME/Library/Scripts/**",
    "$HOME/Library/Services",
    "$HOME/Library/Services/**",
    "$HOME/Library/Application Scripts",
    "$HOME/Library/Application Scripts/**",
    "$HOME/Library/Workflows",
    "$HOME/Library/Workflows/**",
    "$HOME/Library/Preferences",
    "$HOME/Library/Preferences/**",
    "$HOME/Library/Containers",
    "$HOME/Library/Containers/**",
    "$HOME/Library/Group Containers",
    "$HOME/Library/Group Containers/**",
    "$HOME/Library/Input Methods",
    "$HOME/Library/Input Methods/**",
    "$HOME/Library/PreferencePanes",
    "$HOME/Library/PreferencePanes/**",
    "$HOME/Library/QuickLook",
    "$HOME/Library/QuickLook/**",
    "$HOME/Library/Spotlight",
    "$HOME/Library/Spotlight/**",
    "$HOME/Library/Internet Plug-Ins",
    "$HOME/Library/Internet Plug-Ins/**",
    "$HOME/Library/Audio/Plug-Ins",
    "$HOME/Library/Audio/Plug-Ins/**",
    // the user's own applications
    "$HOME/Applications",
    "$HOME/Applications/**",
    // our connection folder and other applications' data
    "$DATA/Quillory/connection",
    "$DATA/Quillory/connection/**",
    "$DATA/Claude",
    "$DATA/Claude/**",
    "$DATA/Code",
    "$DATA/Code/**",
    "$DATA/iTerm2",
    "$DATA/iTerm2/**",
    // the Windows layout
    "$HOME/AppData/Roaming/Microsoft/Windows/Start Menu",
    "$HOME/AppData/Roaming/Microsoft/Windows/Start Menu/**",
    "$HOME/AppData/Local/Quillory",
    "$HOME/AppData/Local/Quillory/**",
    "$HOME/AppData/Local/Programs",
    "$HOME/AppData/Local/Programs/**",
    "$HOME/AppData/Local/Microsoft/WindowsApps",
    "$HOME/AppData/Local/Microsoft/WindowsApps/**",
    "$DOCUMENT/WindowsPowerShell",
    "$DOCUMENT/WindowsPowerShell/**",
    "$DOCUMENT/PowerShell",
    "$DOCUMENT/PowerShell/**",
    "$HOME/AppData/Roaming/Microsoft/Word",
    "$HOME/AppData/Roaming/Microsoft/Word/**",
    "$HOME/AppData/Roaming/Microsoft/Excel",
    "$HOME/AppData/Roaming/Microsoft/Excel/**",
    "$HOME/AppData/Roaming/Microsoft/Templates",
    "$HOME/AppData/Roaming/Microsoft/Templates/**",
    // the Linux layout: programs on the PATH, application containers, the
    // web engine's data of this host
    "$HOME/bin",
    "$HOME/bin/**",
    "$HOME/snap",
    "$HOME/snap/**",
    "$DATA/com.kestrelbyte.drafting",
    "$DATA/com.kestrelbyte.drafting/**",
};
// Checks at compile time that the second-to-last entry, without its "$DATA/" prefix, equals
// config::identifier, so the last two entries must stay at the end of the list.
static_assert(fs_deny[std::size(fs_deny) - 2].substr(std::size("$DATA/") - 1) == config::identifier,
              "the engine data folder is named after the identifier");

}  // namespace

// Resolves links first and gives none if that fails. An executable inside a bundle yields the
// bundle's path; otherwise the result is the resolved executable.
std::optional<std::string> program_place(const std::string& executable) {
  auto real = resolve_path(executable);
  if (!real) return std::nullopt;
  if (auto bundle = platform::bundle_of(*real)) return bundle->string();
  return real;
}

std::optional<std::string> running_program_place() {
  auto executable = platform::running_executable();
  if (!executable) return std::nullopt;
  return program_place(executable->string());
}

std::expected<BuiltinScopes, std::string> build_scopes(const std::optional<std::string>& program) {
  BuiltinScopes scopes;
  struct Command {
    std::uint64_t id;
    Items allow, deny;
    bool paths;
  };
  // Each row pairs a scope id with its lists; an empty span compiles to no items.
  for (const auto& c :
       {Command{rename_scope_id, {}, rename_deny, true}, Command{open_home_scope_id, open_home_allow, {}, true},
        Command{open_url_scope_id, open_url_allow, {}, false},
        Command{open_volume_scope_id, open_volume_allow, {}, true}}) {
    auto scope = make_scope(c.allow, c.deny, c.paths);
    if (!scope) return std::unexpected(scope.error());
    // The ids are distinct constants, so each emplace adds a new entry.
    scopes.command.emplace(c.id, std::move(*scope));
  }
  std::vector<ScopeItem> program_deny;
  if (program) {
    // Its path is no pattern: a "*" or "[" in a folder name stands for itself.
    for (const auto& text : {glob_literal(*program), glob_literal(*program) + "/**"}) {
      auto item = ScopeItem::absolute_path(text);
      if (!item) return std::unexpected(item.error());
      program_deny.push_back(std::move(*item));
    }
  }
  // Without a known program place, the file scope has only the built-in denials.
  auto fs = make_scope(fs_allow, fs_deny, true, std::move(program_deny));
  if (!fs) return std::unexpected(fs.error());
  scopes.global.emplace("fs", std::move(*fs));
  return scopes;
}

}  // namespace quill::permissions
