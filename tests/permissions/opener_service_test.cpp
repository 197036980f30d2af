/*
 * Drives the opener service through call_service with a recording launcher, so each test checks
 * both the answer a page gets and the exact requests that reached the launcher. SetUp builds the
 * built-in scopes, joins the two open-path command scopes into one call scope and the open-url
 * scope into another, and makes a temporary home and volumes folder that become the service's
 * roots. Tests that pass no scope show opening refused, while revealing needs none. taken()
 * empties the record, so each check sees only the calls made since the one before.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "permissions/builtin_scopes.hpp"
#include "recording_launcher.hpp"
#include "shell/services/opener.hpp"
#include "support/calls.hpp"
#include "support/temp_dir.hpp"

namespace quill::services {
namespace {

namespace fs = std::filesystem;
using test::call_service;
using test::RecordingLauncher;

class OpenerServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Dereferenced without a check; the scope tests assert that building succeeds.
    auto scopes = *permissions::build_scopes();
    // Joins the open_home and open_volume command scopes, so a path under Documents and one on a
    // volume both pass, as OpensSalePdfsFromEitherScope checks.
    open_path_scope = std::make_shared<permissions::CallScope>(std::vector{
        scopes.command.at(permissions::open_home_scope_id), scopes.command.at(permissions::open_volume_scope_id)});
    open_url_scope =
        std::make_shared<permissions::CallScope>(std::vector{scopes.command.at(permissions::open_url_scope_id)});
    home = tmp.path() / "home";
    volumes = tmp.path() / "media";
    // Only Documents and the volumes folder are created; the data root never needs to exist for
    // these cases.
    fs::create_directories(home / "Documents");
    fs::create_directories(volumes);
    // Order is home, document, data, volumes, the fields the Roots tests read back.
    auto roots = permissions::Roots{home.string(), (home / "Documents").string(),
                                    (home / "Library/Application Support").string(), volumes.string()};
    // The service and the fixture share the launcher, so tests can read what it recorded and set
    // its failure.
    service = std::make_unique<OpenerService>(launcher, roots);
  }

  test::Answer open_path(const fs::path& p) {
    // The empty strings fill bytes_key and bytes, putting the scope in the fifth field.
    return call_service(*service, {"open_path", {{"path", p.string()}}, "", "", open_path_scope});
  }

  test::TempDir tmp;
  fs::path home, volumes;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::shared_ptr<const permissions::CallScope> open_path_scope, open_url_scope;
  std::unique_ptr<OpenerService> service;
};

TEST_F(OpenerServiceTest, OpensSalePdfsFromEitherScope) {
  auto in_docs = tmp.write("home/Documents/Quillory/Releases/Skirt/skirt-A4.pdf", "%PDF");
  auto on_volume = tmp.write("media/usb/Quillory/Releases/Skirt/skirt-A4.pdf", "%PDF");
  EXPECT_TRUE(open_path(in_docs).ok);
  EXPECT_TRUE(open_path(on_volume).ok);
  // A relative spelling reaches the launcher as the tested absolute path.
  EXPECT_TRUE(open_path(home / "Documents/Quillory/Releases/Skirt/../Skirt/skirt-A4.pdf").ok);
  // The third entry equals in_docs: the .. spelling was resolved before launching, so the launcher
  // never sees it.
  EXPECT_EQ(launcher->taken(), (std::vector<std::string>{"path " + in_docs.string(), "path " + on_volume.string(),
                                                         "path " + in_docs.string()}));
}

TEST_F(OpenerServiceTest, RefusedPathsAndAddressesLaunchNothing) {
  auto zip = tmp.write("home/Documents/Quillory/Releases/Skirt/shop.zip", "PK");
  // A dot-named folder on the way refuses opening, though the file service still reads it.
  auto hidden = tmp.write("home/Documents/.lib/Releases/Skirt/a.pdf", "%PDF");
  auto dot_pdf = tmp.write("home/Documents/Quillory/Releases/Skirt/.pdf", "%PDF");  // "*" matching nothing
  // The link's name fits a PDF, but it is judged by where it leads, a file outside every root.
  fs::create_symlink(tmp.write("elsewhere/x.pdf", "%PDF"), home / "Documents/Quillory/Releases/Skirt/x.pdf");
  for (const auto& p : {zip, hidden, dot_pdf, home / "Documents/Quillory/Releases/Skirt/x.pdf"})
    EXPECT_EQ(open_path(p).error(), "Not allowed to open path " + p.string());
  // Without the entries' scopes nothing opens.
  auto pdf = tmp.write("home/Documents/Quillory/Releases/Skirt/a.pdf", "%PDF");
  // No scope given, so the call carries a null scope.
  EXPECT_EQ(call_service(*service, {"open_path", {{"path", pdf.string()}}}).error(),
            "Not allowed to open path " + pdf.string());
  for (const char* url : {"http://quillory.app/guide", "tel:+441234567890", "javascript:alert(1)"})
    EXPECT_EQ(call_service(*service, {"open_url", {{"url", url}}, "", "", open_url_scope}).error(),
              std::string("Not allowed to open url ") + url);
  // Every refusal above launched nothing, so the record is still empty.
  EXPECT_TRUE(launcher->taken().empty());
}

TEST_F(OpenerServiceTest, OpensListedAddresses) {
  for (const char* url : {"https://quillory.app/guide/drafting/first-steps", "mailto:hello@quillory.app?subject=Hi"})
    EXPECT_TRUE(call_service(*service, {"open_url", {{"url", url}}, "", "", open_url_scope}).ok);
  // Addresses reach the launcher verbatim, query string included.
  EXPECT_EQ(launcher->taken(), (std::vector<std::string>{"url https://quillory.app/guide/drafting/first-steps",
                                                         "url mailto:hello@quillory.app?subject=Hi"}));
}

// Revealing ignores the scopes: a zip and a file outside every root both reveal, and only a
// missing path fails.
TEST_F(OpenerServiceTest, RevealsAnyExistingPath) {
  auto zip = tmp.write("home/Documents/Quillory/Releases/Skirt/shop.zip", "PK");
  auto outside = tmp.write("elsewhere/notes.txt", "x");
  EXPECT_TRUE(call_service(*service, {"reveal_item_in_dir", {{"path", zip.string()}}}).ok);
  EXPECT_TRUE(call_service(*service, {"reveal_item_in_dir", {{"path", outside.string()}}}).ok);
  auto missing = (tmp.path() / "missing").string();
  EXPECT_EQ(call_service(*service, {"reveal_item_in_dir", {{"path", missing}}}).error(),
            "path does not exist: " + missing);
  EXPECT_EQ(launcher->taken(), (std::vector<std::string>{"reveal " + zip.string(), "reveal " + outside.string()}));
}

TEST_F(OpenerServiceTest, LauncherFailuresAndBadArgumentsReachThePage) {
  // Once set, every launcher request fails and its message reaches the page unchanged.
  launcher->failure = "No application is registered as handling this file";
  EXPECT_EQ(call_service(*service, {"open_url", {{"url", "mailto:a@b.c"}}, "", "", open_url_scope}).error(),
            "No application is registered as handling this file");
  // A number where a string is expected fails argument parsing; only the message prefix is fixed.
  EXPECT_TRUE(call_service(*service, {"open_url", {{"url", 5}}, "", "", open_url_scope})
                  .error()
                  .starts_with("invalid args `url` for command `open_url`: "));
  // An unknown command is not handled at all, which call_service reports through handled rather
  // than an error.
  EXPECT_FALSE(call_service(*service, {"open", json::object()}).handled);
}

// The opener tests paths on the main thread: a page's overlong path is
// refused at once instead of freezing the window.
TEST_F(OpenerServiceTest, OverlongPathsAreRefusedAtOnce) {
  std::string deep = home.string();
  // Builds about 400 kB of path under home, far past PATH_MAX.
  for (int i = 0; i < 200000; ++i) deep += "/a";
  // Comparing inside EXPECT_TRUE means a failure prints the expression, not the huge strings.
  EXPECT_TRUE(call_service(*service, {"reveal_item_in_dir", {{"path", deep}}}).error() ==
              "path does not exist: " + deep);
  EXPECT_TRUE(open_path(deep).error() == "Not allowed to open path " + deep);
  EXPECT_TRUE(launcher->taken().empty());
}

}  // namespace
}  // namespace quill::services
