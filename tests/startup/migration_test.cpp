// The bundle-name migration on temporary bundle trees: the real stat and
// rename, with the executable path, the relaunch and the exit recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "startup/bundle_migration.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using quill::startup::BundleRename;
using quill::startup::former_bundle;
using quill::startup::LinuxBundleSystem;
using quill::startup::migrate_bundle_name;

namespace {

// Real stat and rename come from LinuxBundleSystem. The executable path comes from the test, and
// relaunch and exit are only recorded, so the test process keeps running.
struct RecordingSystem : LinuxBundleSystem {
  std::optional<std::string> exe;
  bool refuse_rename = false;
  bool start_ok = true;
  std::vector<std::string> started;
  std::vector<int> exits;

  std::optional<std::string> executable_path() override { return exe; }
  bool rename(const std::string& from, const std::string& to) override {
    // With refuse_rename set, the short-circuit makes the call fail before the real rename touches
    // the disk.
    return !refuse_rename && LinuxBundleSystem::rename(from, to);
  }
  bool start_detached(const std::string& program) override {
    started.push_back(program);
    return start_ok;
  }
  // The status is recorded instead of ending the process, so the test can check that exit(0)
  // followed a relaunch.
  void exit(int status) override { exits.push_back(status); }
};

// Describes what already sits at the target path before the migration runs.
enum class Beside { nothing, folder, file, live_link, dangling_link };

struct Case {
  const char* title;
  const char* bundle;  // folder name under the temporary parent
  const char* inner;   // path from the bundle to the executable
  Beside beside;
  bool migrates;
};

// Only an exact former bundle name migrates: a different case or extra text does not. Any entry
// already at the target blocks the migration, whether a folder, a file or a link that resolves.
const Case cases[] = {
    {"first former name", "Creasemark.app", "Contents/MacOS/quillory", Beside::nothing, true},
    {"second former name", "Ravelin Cutting Room.app", "Contents/MacOS/quillory", Beside::nothing, true},
    {"intermediate names ignored", "Ravelin Cutting Room.app", "Other/Folders/quillory", Beside::nothing, true},
    {"case differs", "creasemark.app", "Contents/MacOS/quillory", Beside::nothing, false},
    {"text added before the extension", "Creasemark 2.app", "Contents/MacOS/quillory", Beside::nothing, false},
    {"product name already", "Quillory.app", "Contents/MacOS/quillory", Beside::nothing, false},
    {"folder beside", "Creasemark.app", "Contents/MacOS/quillory", Beside::folder, false},
    {"file beside", "Creasemark.app", "Contents/MacOS/quillory", Beside::file, false},
    {"link beside that resolves", "Creasemark.app", "Contents/MacOS/quillory", Beside::live_link, false},
};

class Migration : public testing::TestWithParam<Case> {};

TEST_P(Migration, RenamesAndRelaunchesOnlyAFormerName) {
  const Case& c = GetParam();
  quill::test::TempDir tmp;
  const fs::path parent = tmp.path() / "Applications";
  const fs::path bundle = parent / c.bundle;
  // The executable is written at Applications/<bundle>/<inner>, and the target is the sibling
  // named with the product name.
  const fs::path exe = tmp.write((fs::path("Applications") / c.bundle / c.inner).string(), "binary");
  const fs::path renamed = parent / "Quillory.app";
  switch (c.beside) {
    case Beside::nothing: break;
    case Beside::folder: fs::create_directory(renamed); break;
    case Beside::file: tmp.write("Applications/Quillory.app", "x"); break;
    // The link points at an existing directory, so the target path resolves.
    case Beside::live_link: fs::create_directory_symlink(tmp.path(), renamed); break;
    case Beside::dangling_link: fs::create_symlink(tmp.path() / "missing", renamed); break;
  }

  RecordingSystem sys;
  sys.exe = exe.string();
  migrate_bundle_name(sys);

  // After a migration, the old folder is gone, the binary is reachable under the new name, one
  // relaunch was started and exit(0) was recorded.
  if (c.migrates) {
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_EQ(quill::test::read_file(renamed / c.inner), "binary");
    ASSERT_EQ(sys.started.size(), 1u);
    EXPECT_EQ(sys.started[0], (renamed / "Contents/MacOS/quillory").string());
    EXPECT_EQ(sys.exits, std::vector<int>{0});
  } else {
    EXPECT_EQ(quill::test::read_file(exe), "binary");
    EXPECT_TRUE(sys.started.empty());
    EXPECT_TRUE(sys.exits.empty());
    // A file already at the target must be left with its content unchanged.
    if (c.beside == Beside::file) {
      EXPECT_EQ(quill::test::read_file(renamed), "x");
    }
  }
}

// Every character that is not alphanumeric becomes '_' to make a valid test name. For example,
// "file beside" becomes "file_beside".
INSTANTIATE_TEST_SUITE_P(Bundles, Migration, testing::ValuesIn(cases), [](const auto& param_info) {
  std::string name = param_info.param.title;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// Sets up a bundle with a former name directly under the temporary folder, with its executable in
// Contents/MacOS, and a recording system pointed at that executable.
struct BundleTree {
  quill::test::TempDir tmp;
  fs::path bundle = tmp.path() / "Creasemark.app";
  fs::path renamed = tmp.path() / "Quillory.app";
  RecordingSystem sys;
  BundleTree() { sys.exe = tmp.write("Creasemark.app/Contents/MacOS/quillory", "binary").string(); }
};

TEST(MigrationFailures, DanglingLinkCountsAsAbsentButTheRenameOntoItFails) {
  BundleTree t;
  fs::create_symlink(t.tmp.path() / "missing", t.renamed);
  migrate_bundle_name(t.sys);
  // The link does not stop the attempt; renaming a folder onto a link is refused, so nothing moves.
  EXPECT_TRUE(fs::is_symlink(t.renamed));
  EXPECT_TRUE(fs::is_directory(t.bundle));
  EXPECT_TRUE(t.sys.started.empty());
  EXPECT_TRUE(t.sys.exits.empty());
}

TEST(MigrationFailures, RefusedRenameGoesOnUnderTheOldName) {
  BundleTree t;
  t.sys.refuse_rename = true;
  migrate_bundle_name(t.sys);
  EXPECT_TRUE(fs::is_directory(t.bundle));
  EXPECT_FALSE(fs::exists(t.renamed));
  EXPECT_TRUE(t.sys.started.empty());
  EXPECT_TRUE(t.sys.exits.empty());
}

// The rename succeeds but the start fails. No exit is recorded, so start-up carries on from the
// renamed bundle.
TEST(MigrationFailures, FailedRelaunchGoesOnFromTheRenamedBundle) {
  BundleTree t;
  t.sys.start_ok = false;
  migrate_bundle_name(t.sys);
  EXPECT_FALSE(fs::exists(t.bundle));
  EXPECT_TRUE(fs::is_directory(t.renamed));
  EXPECT_EQ(t.sys.started.size(), 1u);
  EXPECT_TRUE(t.sys.exits.empty());
}

// Without an executable path, the bundle is neither renamed nor relaunched.
TEST(MigrationFailures, NoExecutablePathDoesNothing) {
  BundleTree t;
  t.sys.exe.reset();
  migrate_bundle_name(t.sys);
  EXPECT_TRUE(fs::is_directory(t.bundle));
  EXPECT_TRUE(t.sys.started.empty());
}

// former_bundle works on the string alone: the bundle is the component three above the executable.
// The result keeps the prefix as written, repeated slashes included, and swaps only that last
// component. A path with too few components, or whose third component up is not a former name,
// gives nothing.
TEST(FormerBundle, JudgesThePathAlone) {
  struct Row {
    const char* exe;
    std::optional<BundleRename> want;
  };
  const Row rows[] = {
      {"/Creasemark.app/Contents/MacOS/q", BundleRename{"/Creasemark.app", "/Quillory.app"}},
      {"/x/Creasemark.app/Contents/MacOS/q", BundleRename{"/x/Creasemark.app", "/x/Quillory.app"}},
      {"rel/Creasemark.app/a/b/q", BundleRename{"rel/Creasemark.app", "rel/Quillory.app"}},
      {"//x//Creasemark.app/./a//b/q", BundleRename{"//x//Creasemark.app", "//x//Quillory.app"}},
      // Three components or fewer: nothing is left that is a name.
      {"/Contents/MacOS/q", std::nullopt},
      {"Creasemark.app/MacOS/q", std::nullopt},
      {"/Creasemark.app/MacOS/q", std::nullopt},
      {"", std::nullopt},
      {"/x/../Contents/MacOS/q", std::nullopt},
      {"/x/Creasemark.app\xff/Contents/MacOS/q", std::nullopt},
      {"/x/Creasemark.app/Contents/MacOS", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exe);
    auto got = former_bundle(row.exe);
    // Presence is compared first, so want is dereferenced only when both sides hold a value.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (got) {
      EXPECT_EQ(got->bundle, row.want->bundle);
      EXPECT_EQ(got->renamed, row.want->renamed);
    }
  }
}

}  // namespace
