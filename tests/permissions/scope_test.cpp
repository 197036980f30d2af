/*
 * Checks the scope rules that decide which files and addresses a page may reach, using the
 * built-in scopes against a temporary home. The fixture makes a home with Documents, a data
 * folder, a .ssh folder holding a key, and links that lead into .ssh or back into Documents, then
 * sets the roots to home, Documents, the data folder and a volumes folder. Each helper resolves
 * the path first, following links, and then asks the permission function, so a failed resolve is a
 * refusal. Later tests cover roots read from HOME, the fixed roots of a built authority,
 * holds_a_root and resolve_path itself.
 */
#include "permissions/scope.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "permissions/build_authority.hpp"
#include "permissions/builtin_scopes.hpp"
#include "permissions/resolve_path.hpp"
#include "support/temp_dir.hpp"

namespace quill::permissions {
namespace {

namespace fs = std::filesystem;

// A temporary home with the folders the cases need, a volumes folder beside it
// and a few links that point into denied places.
class Scopes : public testing::Test {
 protected:
  void SetUp() override {
    auto built = build_scopes();
    ASSERT_TRUE(built) << built.error();
    scopes = std::move(*built);
    home = tmp.path() / "home";
    volumes = tmp.path() / "media";
    // .ssh and code/.git stand for denied places inside the home; the others hold allowed files.
    for (auto dir : {"Documents/Quillory/Releases/Skirt", "Library/Application Support/Quillory/connection", ".ssh",
                     "Sewing", "code/.git"})
      fs::create_directories(home / dir);
    fs::create_directories(volumes / "usb");
    tmp.write("home/.ssh/id_rsa", "secret");
    // Links: a folder link and a file link into .ssh, one to a key that does not exist, a relative
    // one climbing out of Sewing into .ssh, and one back into Documents that stays allowed.
    fs::create_directory_symlink(home / ".ssh", home / "Documents/ssh-link");
    fs::create_symlink(home / ".ssh/id_rsa", home / "Documents/key-link");
    fs::create_symlink(home / ".ssh/new-key", home / "Documents/dangling");
    fs::create_directory_symlink("../.ssh", home / "Sewing/relative-link");
    fs::create_directory_symlink(home / "Documents", home / "Sewing/docs-link");
    roots = {home.string(), (home / "Documents").string(), (home / "Library/Application Support").string(),
             volumes.string()};
  }

  // literal_dot set makes wildcards skip dot-named names, as LiteralLeadingDotSettingHidesDotNames
  // shows.
  bool fs_allowed(const fs::path& path, bool literal_dot = false) {
    auto resolved = resolve_path(path.string());
    // With a null command scope only the global fs scope and the roots decide.
    return resolved && file_access_permitted(*resolved, scopes.global.at("fs").get(), nullptr, roots, literal_dot);
  }
  bool rename_allowed(const fs::path& path) {
    CallScope scope({scopes.command.at(rename_scope_id)});
    // LastName::keep judges a final link as itself rather than its target, and the rename command
    // scope is checked on top of the global one.
    auto resolved = resolve_path(path.string(), LastName::keep);
    return resolved && file_access_permitted(*resolved, scopes.global.at("fs").get(), &scope, roots, false);
  }
  bool open_allowed(const fs::path& path) {
    // Open passes no global scope, only the two open-path command scopes.
    CallScope scope({scopes.command.at(open_home_scope_id), scopes.command.at(open_volume_scope_id)});
    auto resolved = resolve_path(path.string());
    return resolved && open_path_permitted(*resolved, &scope, roots);
  }

  test::TempDir tmp;
  BuiltinScopes scopes;
  fs::path home, volumes;
  Roots roots;
};

TEST_F(Scopes, HoldTheBuiltInItems) {
  const auto& fs_scope = *scopes.global.at("fs");
  // The counts pin the built-in lists, so adding or dropping an item fails here; command scope 1
  // holds deny items and no allow items.
  EXPECT_EQ(fs_scope.allow.size(), 4u);
  EXPECT_EQ(fs_scope.deny.size(), 72u);  // 64, 6 for the Linux layout, 2 for the running program
  EXPECT_EQ(scopes.global.size(), 1u);
  ASSERT_EQ(scopes.command.size(), 4u);
  EXPECT_EQ(scopes.command.at(1)->deny.size(), 9u);
  EXPECT_TRUE(scopes.command.at(1)->allow.empty());
  EXPECT_EQ(scopes.command.at(2)->allow.size(), 2u);
  EXPECT_EQ(scopes.command.at(3)->allow.size(), 7u);
  EXPECT_EQ(scopes.command.at(4)->allow.size(), 1u);
}

TEST_F(Scopes, FileAccessFollowsTheGlobalScope) {
  // Secrets and tool folders under home are denied, one even in another letter case; app files and
  // dot-named working files inside the roots pass; in the Linux layout only bin and snap at the
  // top of home are denied; home itself and places outside the roots are denied; escapes through
  // .., links and dangling links are judged by where they lead; an empty path and one holding a
  // NUL byte are refused.
  struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {home / ".ssh/id_rsa", false},
      {home / ".ssh", false},
      {home / ".profile", false},
      {home / "Library/Application Support/Quillory/library.json", true},
      {home / "Documents/Quillory/.quillory-history/a.json", true},
      {home / "Documents/Quillory/.a.quillory.tmp", true},
      {home / "Documents", true},
      {home / "Sewing/notes.txt", true},
      {volumes / "usb/Quillory/a.quillory", true},
      {home / "code/.git/config", false},
      {home / "Documents/Quillory/.git", false},
      {home / "Documents/Quillory/a/b/.git/HEAD", false},
      {volumes / "usb/Quillory/.git/HEAD", false},
      {home / "Library/Application Support/Quillory/connection", false},
      {home / "Library/Application Support/Quillory/connection/token", false},
      {home / "Library/Application Support/Quillory/other.json", true},
      {home / "Library/Application Support/Claude/x", false},
      {home / "Library/Keychains/login.keychain", false},
      {home / "library/keychains/login.keychain", false},  // other letter case, still denied
      {home / "Applications/x.app", false},
      {home / "AppData/Local/Quillory/x", false},
      {home / "Documents/PowerShell/profile.ps1", false},
      // the Linux layout
      {home / "bin", false},
      {home / "bin/quillory-sync", false},
      {home / "snap", false},
      {home / "snap/firefox/common/.mozilla/logins.json", false},
      {home / "Library/Application Support/com.kestrelbyte.drafting", false},
      {home / "Library/Application Support/com.kestrelbyte.drafting/WebKit/data/x", false},
      {home / "Sewing/bin/notes.txt", true},
      {home / "binder/notes.txt", true},
      {home, false},
      {tmp.path() / "elsewhere.txt", false},
      {"/etc/passwd", false},
      {tmp.path() / "MEDIA/usb/x", false},  // not the volumes folder on a case-sensitive disk
      // escapes
      {home / "Documents/../.ssh/id_rsa", false},
      {home / "Documents/./Quillory/../../.ssh", false},
      {home / "Documents/ssh-link/id_rsa", false},
      {home / "Documents/ssh-link", false},
      {home / "Documents/key-link", false},
      {home / "Documents/dangling", false},
      {home / "Sewing/relative-link/id_rsa", false},
      {home / "Sewing/docs-link/Quillory/a.json", true},
      {"", false},
      {std::string("/x\0y", 4), false},
  };
  // Streaming the path names the failing case.
  for (const auto& c : cases) EXPECT_EQ(fs_allowed(c.path), c.allowed) << c.path;
}

TEST_F(Scopes, LiteralLeadingDotSettingHidesDotNames) {
  // The dot-named history folder passed in the previous test; with literal_dot it no longer
  // matches, while its plain sibling still does.
  EXPECT_FALSE(fs_allowed(home / "Documents/Quillory/.quillory-history/a.json", true));
  EXPECT_TRUE(fs_allowed(home / "Documents/Quillory/a.json", true));
}

TEST_F(Scopes, RenameNeverTakesTheProtectedFolders) {
  auto data = home / "Library/Application Support";
  // Rename refuses the data folder, the app folder inside it, its trailing-slash spelling and
  // every folder above, while files inside stay renamable.
  struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {data / "Quillory", false},
      {data / "Quillory/", false},
      {data, false},
      {home / "Library", false},
      {home, false},
      {home / "AppData/Roaming/Microsoft", false},
      {data / "Quillory/library.json", true},
      {data / "Quillory/.library.json.tmp", true},
      {data / "notes.txt", true},
      {home / "Library/Preferences/x.plist", false},  // caught by the global deny list
      {home / "Documents/Quillory", true},
      {home / "Documents/ssh-link", true},  // the link itself moves, not what it points to
  };
  for (const auto& c : cases) EXPECT_EQ(rename_allowed(c.path), c.allowed) << c.path;
}

TEST_F(Scopes, OpeningFilesOnlyForSalePdfs) {
  // A dot-named library folder, which open refuses but the file service allows below.
  tmp.write("home/Documents/.hidden/Lib/Releases/Skirt/a.pdf", "%PDF");
  // tmp.write returns the path it wrote, so the link targets a PDF outside the roots.
  fs::create_symlink(tmp.write("outside/x.pdf", "%PDF"), home / "Documents/Quillory/Releases/Skirt/link.pdf");
  // Opening needs a PDF, not dot-named, directly inside a Releases/<name> folder under a root; a
  // dot-named folder on the way, a deeper folder, another extension, a link leading out or a place
  // outside the roots refuse it.
  struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {home / "Documents/Quillory/Releases/Skirt/skirt-A4.pdf", true},
      {home / "Sewing/Lib/Releases/Skirt/skirt.pdf", true},
      {volumes / "usb/Lib/Releases/Skirt/skirt.pdf", true},
      {home / "Documents/Quillory/Releases/Skirt/shop.zip", false},
      {home / "Documents/Quillory/Releases/skirt.pdf", false},
      {home / "Documents/Quillory/Releases/Skirt/deep/skirt.pdf", false},
      {home / "Documents/.hidden/Lib/Releases/Skirt/a.pdf", false},
      {home / "Documents/Quillory/Releases/Skirt/.a.pdf", false},
      {home / "Documents/Quillory/Releases/Skirt/link.pdf", false},
      {tmp.path() / "Releases/Skirt/a.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(open_allowed(c.path), c.allowed) << c.path;
  // The file service still reads the library in the dot-named folder.
  EXPECT_TRUE(fs_allowed(home / "Documents/.hidden/Lib/Releases/Skirt/a.pdf"));
  // Without the entries' scopes nothing opens.
  EXPECT_FALSE(open_path_permitted((home / "Sewing/Lib/Releases/S/a.pdf").string(), nullptr, roots));
}

TEST_F(Scopes, OpeningAddressesOnlyForTheListedSites) {
  CallScope scope({scopes.command.at(open_url_scope_id)});
  // Only https addresses on the listed sites with a path, mailto and one custom scheme pass; http,
  // other schemes, a changed host letter case, a suffixed host, a user part and a bare host are
  // refused.
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://quillory.app/guide/drafting/first-pattern", true},
      {"https://quillory.app/privacy", true},
      {"https://claude.ai/new", true},
      {"https://console.anthropic.com/settings/keys", true},
      {"https://discord.gg/quillory", true},
      {"https://discord.com/channels/1/2", true},
      {"mailto:hello@quillory.app?subject=Feedback&body=Hi%20there", true},
      {"lmstudio://open", true},
      {"http://quillory.app/guide/drafting/first-pattern", false},
      {"tel:+441234567890", false},
      {"https://QUILLORY.app/guide", false},
      {"https://quillory.app.evil.example/", false},
      {"https://quillory.app@evil.example/", false},
      {"https://quillory.app", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(open_url_permitted(c.url, &scope), c.allowed) << c.url;
  // With no command scope even a listed address is refused.
  EXPECT_FALSE(open_url_permitted("https://quillory.app/", nullptr));
}

// The authority start-up builds keeps the running program out of the page's
// reach wherever it lies (a test program lies in no bundle: the executable).
TEST(BuiltAuthority, DeniesTheRunningProgram) {
  auto authority = build_authority();
  ASSERT_TRUE(authority) << authority.error();
  auto scope = (*authority)->global_scope("fs");
  // running_program_place gives the path the program's deny items name; with every root at / the
  // home patterns cover the disk, so only those items can refuse it while a file beside it passes.
  auto program = running_program_place();
  ASSERT_TRUE(scope && program);
  const Roots whole_disk{"/", "/", "/", "/"};  // every path under "$HOME/**"
  EXPECT_FALSE(file_access_permitted(*program, scope.get(), nullptr, whole_disk, false));
  auto beside = (fs::path(*program).parent_path() / "beside.txt").string();
  EXPECT_TRUE(file_access_permitted(beside, scope.get(), nullptr, whole_disk, false)) << beside;
}

TEST(Roots, FollowHomeAndItsLinks) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "real/Documents");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "home-link");
  test::ScopedEnv env("HOME", (tmp.path() / "home-link").string());
  // settle_roots reads HOME and follows its link, so each home-based root sits on the real folder;
  // volumes stays at /media.
  auto roots = settle_roots();
  EXPECT_EQ(roots.home, (tmp.path() / "real").string());
  EXPECT_EQ(roots.document, (tmp.path() / "real/Documents").string());
  EXPECT_EQ(roots.data, (tmp.path() / "real/Library/Application Support").string());
  EXPECT_EQ(roots.volumes, "/media");
}

// The authority settles the roots when it is built; a HOME or a Documents
// link changed later moves nothing.
TEST(BuiltAuthority, KeepsTheRootsItWasBuiltWith) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "home/Sync/Documents");
  // Documents is a link into Sync, and the document root stores the link's target.
  fs::create_directory_symlink(tmp.path() / "home/Sync/Documents", tmp.path() / "home/Documents");
  test::ScopedEnv env("HOME", (tmp.path() / "home").string());
  auto authority = build_authority();
  ASSERT_TRUE(authority) << authority.error();
  fs::remove(tmp.path() / "home/Documents");
  // Repointing the link at / and HOME at / afterwards leaves roots() with the values settled at
  // build time.
  fs::create_directory_symlink("/", tmp.path() / "home/Documents");
  test::ScopedEnv moved("HOME", "/");
  auto roots = (*authority)->roots();
  EXPECT_EQ(roots.home, (tmp.path() / "home").string());
  EXPECT_EQ(roots.document, (tmp.path() / "home/Sync/Documents").string());
  EXPECT_EQ(roots.data, (tmp.path() / "home/Library/Application Support").string());
}

TEST(Roots, ARootAndTheFoldersAboveItHoldIt) {
  const Roots roots{"/home/ada", "/home/ada/Sync/Documents", "/home/ada/Library/Application Support", "/media"};
  // A root and each folder above it count, compared without letter case; folders below a root,
  // name prefixes and folders off a root's way do not.
  for (const char* path : {"/", "/home", "/home/ada", "/home/ada/Sync", "/home/ada/sync/documents", "/HOME/ADA/Library",
                           "/home/ada/Library/Application Support", "/media"})
    EXPECT_TRUE(holds_a_root(path, roots)) << path;
  for (const char* path : {"/home/ad", "/home/ada/Sync/Documents/Quillory", "/home/ada/Sync/Doc", "/home/ada/Library/A",
                           "/media/usb", "/home/ada/Documents", "/mediax"})
    EXPECT_FALSE(holds_a_root(path, roots)) << path;
  // With empty roots not even / holds one.
  EXPECT_FALSE(holds_a_root("/", Roots{}));
}

TEST(ResolvePath, NormalisesAndFollowsLinks) {
  test::TempDir tmp;
  auto t = tmp.path().string();
  fs::create_directories(tmp.path() / "a/b");
  fs::create_directory_symlink("a/b", tmp.path() / "l");
  fs::create_symlink("loop2", tmp.path() / "loop1");
  fs::create_symlink("loop1", tmp.path() / "loop2");
  // Dots, double slashes and a trailing slash collapse; c and d need not exist.
  EXPECT_EQ(resolve_path(t + "/a/./b//c/../d/"), t + "/a/b/d");
  // A link in the middle is followed even when the rest of the path does not exist.
  EXPECT_EQ(resolve_path(t + "/l/new/file"), t + "/a/b/new/file");
  // keep leaves a final link as it is but still follows the links before it.
  EXPECT_EQ(resolve_path(t + "/l", LastName::keep), t + "/l");
  EXPECT_EQ(resolve_path(t + "/l/x", LastName::keep), t + "/a/b/x");
  // .. above / stays at /.
  EXPECT_EQ(resolve_path("/../../etc"), "/etc");
  EXPECT_EQ(resolve_path("/"), "/");
  // A link loop gives nullopt instead of looping.
  EXPECT_EQ(resolve_path(t + "/loop1"), std::nullopt);
  EXPECT_EQ(resolve_path(""), std::nullopt);
}

// No call can open a path longer than the system takes, so none is tested: a
// page's megabyte of "/a" is refused at once instead of holding the thread.
TEST(ResolvePath, RefusesPathsTheSystemWouldNotOpen) {
  test::TempDir tmp;
  std::string fits = tmp.path().string();
  while (fits.size() + 2 < PATH_MAX) fits += "/a";
  EXPECT_TRUE(resolve_path(fits).has_value());
  EXPECT_EQ(resolve_path(fits + "/a"), std::nullopt);
  // A link may lead to a path too long as well.
  fs::create_directory_symlink(fits.substr(0, fits.size() - 8), tmp.path() / "l");
  EXPECT_EQ(resolve_path((tmp.path() / "l/a/a/a/a/a").string()), std::nullopt);
  std::string huge = tmp.path().string();
  // About a megabyte of /a, refused in both modes.
  for (int i = 0; i < 500000; ++i) huge += "/a";
  for (auto last : {LastName::follow, LastName::keep}) EXPECT_EQ(resolve_path(huge, last), std::nullopt);
}

}  // namespace
}  // namespace quill::permissions
