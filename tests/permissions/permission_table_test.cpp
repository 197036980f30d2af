/*
 * Checks the permission table and the authority built from it. listed_keys spells out the expected
 * command keys service by service, and the first test compares the built table with them, checks
 * each entry's shape and reads the scope ids of a few keys. The parameterised Acl suite feeds key,
 * window label and locality to decide and checks the road it picks: refused with its message,
 * service with the number of joined command scopes, or own_command with the key passed on. The
 * last test builds a small table by hand to show how webview patterns, remote addresses and denied
 * entries change resolve_call.
 */
#include "permissions/permission_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "permissions/build_authority.hpp"
#include "permissions/scope.hpp"

namespace quill::permissions {
namespace {

// The keys as the product's table lists them, service by service.
std::set<std::string> listed_keys() {
  // Each row pairs a service name with its commands separated by spaces.
  const char* groups[][2] = {
      {"app",
       "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
       "shell_version"},
      {"dialog", "message open save"},
      {"event", "emit emit_to listen unlisten"},
      {"fs", "exists mkdir open read_dir read_file read_text_file remove rename write write_file write_text_file"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"opener", "open_path open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"process", "restart"},
      {"resources", "close"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"updater", "check download download_and_install install"},
      {"webview", "create_webview_window get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "activity_name available_monitors close current_monitor cursor_position get_all_windows "
       "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
       "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
       "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
       "scale_factor scene_identifier set_focus set_fullscreen start_dragging theme title"},
  };
  std::set<std::string> keys;
  for (auto& [service, commands] : groups) {
    std::istringstream in(commands);
    // Each word becomes plugin:<service>|<command>; the set drops any repeat.
    for (std::string c; in >> c;) keys.insert("plugin:" + std::string(service) + "|" + c);
  }
  return keys;
}

TEST(PermissionTable, HoldsExactlyTheListedKeysWithTheirEntries) {
  auto table = build_permission_table();
  // On a failed build the error is printed and the test stops.
  ASSERT_TRUE(table) << table.error();
  // The built table holds no deny entries and has own_commands_listed false.
  EXPECT_TRUE(table->denied.empty());
  EXPECT_FALSE(table->own_commands_listed);

  std::set<std::string> keys;
  std::size_t entries = 0;
  for (const auto& [key, list] : table->allowed) {
    keys.insert(key);
    entries += list.size();
    for (const auto& e : list) {
      EXPECT_TRUE(e.local) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      // Each entry must be local, name no webviews and carry exactly two window patterns, main
      // then projector, in that order.
      ASSERT_EQ(e.windows.size(), 2u) << key;
      EXPECT_EQ(e.windows[0].source(), "main");
      EXPECT_EQ(e.windows[1].source(), "projector");
    }
  }
  EXPECT_EQ(keys, listed_keys());
  EXPECT_EQ(keys.size(), 119u);
  // One more entry than keys: open_path's two entries, checked below, account for it when every
  // other key holds one.
  EXPECT_EQ(entries, 120u);

  // Gathers the scope id of each entry for a key, in order; nullopt marks an entry without a
  // command scope.
  auto ids = [&](const char* key) {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& e : table->allowed.at(key)) out.push_back(e.scope_id);
    return out;
  };
  using V = std::vector<std::optional<std::uint64_t>>;
  // Ids 1 to 4 are the four command scopes scope_test counts; read_text_file and
  // reveal_item_in_dir carry none.
  EXPECT_EQ(ids("plugin:fs|rename"), V{1});
  EXPECT_EQ(ids("plugin:opener|open_url"), V{3});
  EXPECT_EQ(ids("plugin:opener|open_path"), (V{2, 4}));
  EXPECT_EQ(ids("plugin:fs|read_text_file"), V{std::nullopt});
  EXPECT_EQ(ids("plugin:opener|reveal_item_in_dir"), V{std::nullopt});
}

// One decide call: the key, the label used for both window and webview, whether the call is local,
// and the road expected.
struct AclCase {
  const char* key;
  const char* window;
  bool local;
  Decision::Road road;
  std::size_t scope_parts;  // service road: how many command scopes joined
};

// Lets gtest name a failing case by key and window instead of dumping its bytes.
void PrintTo(const AclCase& c, std::ostream* os) {
  *os << c.key << " from " << c.window << (c.local ? "" : " (remote)");
}

class Acl : public testing::TestWithParam<AclCase> {
 protected:
  // The authority is built once for the whole suite and shared by all cases.
  static void SetUpTestSuite() {
    auto built = build_authority();
    ASSERT_TRUE(built) << built.error();
    authority = *built;
  }
  static inline std::shared_ptr<const Authority> authority;
};

TEST_P(Acl, DecidesTheRoad) {
  const auto& c = GetParam();
  // Local calls come from the app's own origin, remote ones from an outside https origin.
  CallOrigin origin{c.window, c.window, c.local, c.local ? "quillory://localhost" : "https://evil.example"};
  auto d = authority->decide(c.key, origin);
  ASSERT_EQ(d.road, c.road) << c.key << " from " << c.window << " " << d.message;
  switch (c.road) {
    case Decision::Road::refused: EXPECT_EQ(d.message, "Command " + std::string(c.key) + " not allowed by ACL"); break;
    // A service decision without a scope counts as zero parts, matching keys whose entries have no
    // scope id.
    case Decision::Road::service: EXPECT_EQ(d.scope ? d.scope->parts().size() : 0u, c.scope_parts) << c.key; break;
    case Decision::Road::own_command: EXPECT_EQ(d.command, c.key); break;
  }
}

using R = Decision::Road;
// Window labels must match exactly: another letter case, a digit suffix or a trailing space
// refuse. Keys without the lowercase plugin: prefix go the own-command road when local, whatever
// the window, and are refused when remote. __channel__ passes from a window the table never names,
// while listed keys such as fs|exists refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Acl,
    testing::Values(
        AclCase{"plugin:fs|read_text_file", "main", true, R::service, 0},
        AclCase{"plugin:fs|read_text_file", "projector", true, R::service, 0},
        AclCase{"plugin:fs|read_text_file", "Main", true, R::refused},
        AclCase{"plugin:fs|read_text_file", "main2", true, R::refused},
        AclCase{"plugin:fs|read_text_file", "projector ", true, R::refused},
        AclCase{"plugin:fs|read_text_file", "main", false, R::refused},
        AclCase{"plugin:opener|open_path", "projector", true, R::service, 2},
        AclCase{"plugin:opener|open_url", "main", true, R::service, 1},
        AclCase{"plugin:fs|rename", "main", true, R::service, 1},
        AclCase{"plugin:fs|rename", "projector", true, R::service, 1},
        AclCase{"Plugin:fs|rename", "main", true, R::own_command},  // not a "plugin:" name at all
        AclCase{"Plugin:fs|rename", "main", false, R::refused}, AclCase{"plugin:fs|rename ", "main", true, R::refused},
        AclCase{"plugin:Fs|rename", "main", true, R::refused}, AclCase{"plugin:fs|copy_file", "main", true, R::refused},
        AclCase{"plugin:fs|stat", "projector", true, R::refused},
        AclCase{"plugin:window|set_title", "main", true, R::refused},
        AclCase{"plugin:webview|create_webview", "main", true, R::refused},
        AclCase{"plugin:app|shell_version", "main", true, R::service, 0},
        AclCase{"os_version", "other", true, R::own_command}, AclCase{"no_such_command", "main", true, R::own_command},
        AclCase{"os_version", "main", false, R::refused},
        AclCase{"plugin:__channel__|fetch", "other", true, R::service, 0},
        AclCase{"plugin:__channel__|fetch", "main", false, R::refused},
        AclCase{"plugin:fs|exists", "other", true, R::refused}, AclCase{"", "main", false, R::refused}));

// decide splits a plugin key at the colon and bar into service and command, for __channel__ too,
// which listed_keys does not hold.
TEST(Acl, ServiceRoadNamesServiceAndCommand) {
  auto authority = *build_authority();
  auto d = authority->decide("plugin:opener|open_path", {"main", "main", true, "quillory://localhost"});
  EXPECT_EQ(d.service, "opener");
  EXPECT_EQ(d.command, "open_path");
  d = authority->decide("plugin:__channel__|fetch", {"x", "x", true, "quillory://localhost"});
  EXPECT_EQ(d.service, "__channel__");
  EXPECT_EQ(d.command, "fetch");
  // fs has a global scope and opener none, matching the single global scope in scope_test.
  EXPECT_TRUE(authority->global_scope("fs"));
  EXPECT_FALSE(authority->global_scope("opener"));
}

TEST(Acl, WebViewPatternsAndRemoteEntriesFollowTheirOwnRules) {
  PermissionTable table;
  Entry by_webview;
  by_webview.windows.push_back(*Glob::compile("main"));
  by_webview.webviews.push_back(*Glob::compile("pane-*"));
  Entry remote;
  // A remote entry serves only non-local calls whose origin fits remote_address; its "*" window
  // pattern does not admit local calls, as the third check shows.
  remote.local = false;
  remote.remote_address = *Glob::compile("https://ok.example/*");
  remote.windows.push_back(*Glob::compile("*"));
  table.allowed["plugin:x|y"] = {};
  table.allowed["plugin:x|y"].push_back(std::move(by_webview));
  table.allowed["plugin:x|y"].push_back(std::move(remote));

  // For the first entry, the window label or the webview label alone is enough.
  EXPECT_EQ(resolve_call(table, "plugin:x|y", {"other", "pane-1", true, ""}).size(), 1u);
  EXPECT_EQ(resolve_call(table, "plugin:x|y", {"main", "other", true, ""}).size(), 1u);
  EXPECT_TRUE(resolve_call(table, "plugin:x|y", {"other", "other", true, ""}).empty());
  EXPECT_EQ(resolve_call(table, "plugin:x|y", {"w", "w", false, "https://ok.example/a"}).size(), 1u);
  EXPECT_TRUE(resolve_call(table, "plugin:x|y", {"w", "w", false, "https://bad.example/a"}).empty());

  // A denied entry refuses in its own context, whatever the windows.
  Entry deny;
  // A default Entry lists no windows yet empties the local result; the remote call below still
  // resolves.
  table.denied["plugin:x|y"].push_back(std::move(deny));
  EXPECT_TRUE(resolve_call(table, "plugin:x|y", {"main", "pane-1", true, ""}).empty());
  EXPECT_EQ(resolve_call(table, "plugin:x|y", {"w", "w", false, "https://ok.example/a"}).size(), 1u);
}

}  // namespace
}  // namespace quill::permissions
