// The administrator swap helper, run directly (the tests run with the rights it would get).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "platform/elevate.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;

// The update folder's name carries the prefix the helper requires; the "not an update folder" case
// below depends on it.
struct Layout {
  TempDir dir;
  fs::path bundle = dir.path() / "Quillory.app";
  fs::path fresh = dir.path() / "quillory-update-new-abc123";
  Layout() {
    make_bundle(bundle, "old");
    make_bundle(fresh, "new");
  }
};

TEST(SwapHelperTest, SwapsAndRemovesThePreviousBundle) {
  Layout l;
  // Success means exit 0, the bundle now marked new and the update folder gone.
  EXPECT_EQ(run(QUILL_SWAP_HELPER, {l.fresh.string(), l.bundle.string()}), 0);
  EXPECT_EQ(bundle_marker(l.bundle), "new");
  EXPECT_FALSE(fs::exists(l.fresh));
}

TEST(SwapHelperTest, TheNewBundleTakesTheInstalledOnesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs the administrator's rights";
  // The person's unpacked update, with a link to a file of theirs outside it.
  constexpr uid_t person = 65534;
  Layout l;
  const auto theirs = l.dir.write("theirs.txt", "x");
  // lchown changes the link, not its target, so the later check that theirs.txt keeps its owner
  // shows the helper does not follow links when giving the bundle away.
  fs::create_symlink(theirs, l.fresh / "Contents/link");
  for (const auto& e : fs::recursive_directory_iterator(l.fresh))
    ASSERT_EQ(lchown(e.path().c_str(), person, person), 0) << e.path();
  ASSERT_EQ(lchown(l.fresh.c_str(), person, person), 0);
  ASSERT_EQ(lchown(theirs.c_str(), person, person), 0);
  // The installed bundle is owned by uid 0, so the new bundle must take that owner.
  ASSERT_EQ(lchown(l.bundle.c_str(), 0, 0), 0);

  ASSERT_EQ(run(QUILL_SWAP_HELPER, {l.fresh.string(), l.bundle.string()}), 0);
  EXPECT_EQ(bundle_marker(l.bundle), "new");
  auto owner = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
  };
  EXPECT_EQ(owner(l.bundle), 0u);
  for (const auto& e : fs::recursive_directory_iterator(l.bundle)) EXPECT_EQ(owner(e.path()), 0u) << e.path();
  EXPECT_EQ(owner(theirs), person);
  // Nothing of the helper's own is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(l.dir.path()), fs::directory_iterator()), 2);
}

// Each case must exit nonzero and leave all three markers as they were, which covers a wrong
// argument count, a relative path, a ".." part, a folder without the update prefix, a target that
// is not a bundle, a file and a link with the right name.
TEST(SwapHelperTest, RefusesAnythingButTwoPlainFolders) {
  Layout l;
  const auto file = l.dir.write("quillory-update-new-file", "x");
  const auto other = l.dir.path() / "Other";
  make_bundle(other, "other");
  fs::create_directory_symlink(l.fresh, l.dir.path() / "quillory-update-new-link");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"three arguments", {l.fresh.string(), l.bundle.string(), "extra"}},
      {"relative path", {"quillory-update-new-abc123", l.bundle.string()}},
      {"dot-dot in a path", {(l.dir.path() / "x/../quillory-update-new-abc123").string(), l.bundle.string()}},
      {"not an update folder", {other.string(), l.bundle.string()}},
      {"not a bundle", {l.fresh.string(), other.string()}},
      {"a file", {file.string(), l.bundle.string()}},
      {"a link", {(l.dir.path() / "quillory-update-new-link").string(), l.bundle.string()}},
  };
  for (const auto& c : cases) {
    EXPECT_NE(run(QUILL_SWAP_HELPER, c.args), 0) << c.name;
    EXPECT_EQ(bundle_marker(l.bundle), "old") << c.name;
    EXPECT_EQ(bundle_marker(l.fresh), "new") << c.name;
    EXPECT_EQ(bundle_marker(other), "other") << c.name;
  }
}

TEST(SwapHelperTest, LeavesThePreviousBundleWhereItSaysWhenNeitherCanBePlaced) {
  // The exchange is refused and both moves onto the bundle's path fail.
  struct Case {
    const char* name;
    bool name_taken_beside;
  } cases[] = {{"left beside the bundle", false}, {"name taken beside: left in its backup folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    // The previous bundle's name beside the installed one; when it is taken, the helper falls back
    // to a current_app inside a folder in the same directory.
    const auto beside = l.dir.path() / "Quillory (previous version).app";
    if (c.name_taken_beside) make_bundle(beside, "other");
    // env sets the preload and the variables and then runs the helper, so only the helper gets the
    // refused exchange and the EIO renames onto the bundle.
    auto finished = platform::system_spawner()->run_and_read(
        // A sanitized helper would refuse a preloaded library ahead of its runtime.
        "/usr/bin/env",
        {"LD_PRELOAD=" QUILL_RENAME_FAULTS, "ASAN_OPTIONS=verify_asan_link_order=0",
         "QUILL_FAIL_RENAME_ONTO=" + l.bundle.string(), QUILL_SWAP_HELPER, l.fresh.string(), l.bundle.string()});
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_NE(finished->status, 0);
    // Its last line says where the previous bundle was left.
    ASSERT_TRUE(finished->output.ends_with('\n'));
    // Drops the final newline and takes what follows the last remaining one; with a single line,
    // rfind gives npos, npos + 1 wraps to 0, and the whole line is taken.
    const std::string lines = finished->output.substr(0, finished->output.size() - 1);
    const fs::path left = lines.substr(lines.rfind('\n') + 1);
    EXPECT_FALSE(fs::exists(l.bundle));
    EXPECT_EQ(bundle_marker(left), "old");
    EXPECT_FALSE(fs::exists(l.fresh));
    if (c.name_taken_beside) {
      EXPECT_EQ(bundle_marker(beside), "other");
      EXPECT_EQ(left.filename(), "current_app");
      EXPECT_EQ(left.parent_path().parent_path(), l.dir.path());
    } else {
      EXPECT_EQ(left, beside);
    }
  }
}

// Records the program followed by its arguments, and returns the preset result without running
// anything.
class ScriptedSpawner : public RecordingSpawner {
 public:
  platform::Finished finished;
  std::vector<std::vector<std::string>> ran;
  std::expected<platform::Finished, std::string> run_and_read(const fs::path& program,
                                                              const std::vector<std::string>& args) override {
    ran.push_back({program.string()});
    ran.back().insert(ran.back().end(), args.begin(), args.end());
    return finished;
  }
};

TEST(ElevatedSwapTest, RunsTheHelperBesideTheExecutableThroughPkexec) {
  TempDir dir;
  const auto exe = dir.path() / "Quillory.app/Contents/MacOS/quillory";
  const auto helper = dir.write("Quillory.app/Contents/MacOS/quillory-swap-helper", "#!/bin/sh\n");
  fs::permissions(helper, fs::perms(0755));
  ScriptedSpawner spawner;
  auto swap = [&] {
    return platform::run_elevated_swap(spawner, exe, "/tmp/quillory-update-new-x", "/A/Quillory.app");
  };
  EXPECT_TRUE(swap());
  ASSERT_EQ(spawner.ran.size(), 1u);
  // The helper is found by its own name in the executable's folder and run through pkexec's fixed
  // path.
  EXPECT_EQ(spawner.ran[0], (std::vector<std::string>{"/usr/bin/pkexec", helper.string(), "/tmp/quillory-update-new-x",
                                                      "/A/Quillory.app"}));
  // Failed: the previous bundle's place only when the helper names one.
  struct Case {
    int status;
    std::string output;
    std::optional<fs::path> left;
  } cases[] = {
      {126, "", std::nullopt},  // cancelled or refused (pkexec exits 126 or 127)
      {1, "", std::nullopt},
      {1, "/A/Quillory (previous version).app\n", "/A/Quillory (previous version).app"},
      {1, "/A/Quillory (previous version).app", std::nullopt},  // cut off
      {1, "Error executing command\n", std::nullopt},
      // Moved aside, then left beside: the last line counts.
      {1, "/tmp/quillory-swap-backup-x/current_app\n/A/Quillory (previous version).app\n",
       "/A/Quillory (previous version).app"},
      {1, "/tmp/quillory-swap-backup-x/current_app\n/A/Quillory (prev", std::nullopt},
      // Ended between its moves.
      {128 + SIGKILL, "/tmp/quillory-swap-backup-x/current_app\n", "/tmp/quillory-swap-backup-x/current_app"},
  };
  // Each case must fail; previous_left_at is set only when the output ends in a newline and its
  // last line is a path, so a cut-off line or a pkexec error text gives none.
  for (const auto& c : cases) {
    spawner.finished = {c.status, c.output};
    auto result = swap();
    ASSERT_FALSE(result) << c.output;
    EXPECT_EQ(result.error().previous_left_at, c.left) << c.output;
  }
  // Without the helper the swap fails before running anything, so the count of runs stays one per
  // earlier call.
  fs::remove(helper);
  EXPECT_FALSE(swap());
  EXPECT_EQ(spawner.ran.size(), 1u + std::size(cases));
}

TEST(SwapHelperTest, EndedBetweenItsMovesItHasSaidWhereThePreviousBundleIs) {
  Layout l;
  // The exchange is refused, and the helper is killed as the new bundle moves in.
  auto finished = platform::system_spawner()->run_and_read(
      "/usr/bin/env",
      {"LD_PRELOAD=" QUILL_RENAME_FAULTS, "ASAN_OPTIONS=verify_asan_link_order=0",
       "QUILL_KILL_RENAME_ONTO=" + l.bundle.string(), QUILL_SWAP_HELPER, l.fresh.string(), l.bundle.string()});
  ASSERT_TRUE(finished) << finished.error();
  // A helper killed by a signal is expected to report 128 plus that signal's number.
  ASSERT_EQ(finished->status, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(l.bundle));

  // What the host makes of it names the previous bundle, which the person can reach.
  TempDir dir;
  const auto helper = dir.write("Quillory.app/Contents/MacOS/quillory-swap-helper", "#!/bin/sh\n");
  fs::permissions(helper, fs::perms(0755));
  ScriptedSpawner spawner;
  // Feeds the real helper's output to run_elevated_swap, so the parsing is checked against what
  // the helper printed before it was killed.
  spawner.finished = *finished;
  auto result =
      platform::run_elevated_swap(spawner, dir.path() / "Quillory.app/Contents/MacOS/quillory", l.fresh, l.bundle);
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().previous_left_at) << finished->output;
  const fs::path left = *result.error().previous_left_at;
  EXPECT_EQ(left.parent_path().parent_path(), l.dir.path());
  EXPECT_EQ(bundle_marker(left), "old");
  // The backup folder must be 0755 so the person who ran the host, not only root, can reach the
  // previous bundle.
  EXPECT_EQ(fs::status(left.parent_path()).permissions(), fs::perms(0755));
}

}  // namespace
}  // namespace quill::test
