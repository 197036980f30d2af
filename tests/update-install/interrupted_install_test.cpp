// What an install leaves when a limit stops it or the host ends during it: a
// file-size limit and the unpack bounds fail it cleanly, and the start-up
// cleanup removes the temporary folders of one that did not finish, but
// nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/fd.hpp"
#include "fixtures.hpp"
#include "platform/signals.hpp"
#include "update/install.hpp"
#include "update/leftovers.hpp"
#include "update/unpack.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;

struct Installation {
  TempDir dir;
  fs::path bundle = dir.path() / "Applications/Quillory.app";
  fs::path tmp = dir.path() / "tmp";
  std::vector<std::uint8_t> archive;
  update::InstallOps ops = update::InstallOps::system(dir.path() / "no-helper/quillory");

  Installation() {
    make_bundle(bundle, "old");
    fs::create_directories(tmp);
    const auto source = dir.path() / "src/Quillory.app";
    make_bundle(source, "new");
    std::ofstream(source / "Contents/Resources/large.bin") << std::string(4 << 20, 'q');
    archive = tar_gz(source);
    ops.temp_folders = [this] { return std::vector<fs::path>{tmp}; };
  }
  bool failed_cleanly(const std::expected<void, std::string>& result) const {
    return !result && !result.error().empty() && bundle_marker(bundle) == "old" && fs::is_empty(tmp);
  }
};

TEST(InterruptedInstallTest, AFileSizeLimitFailsTheInstallInsteadOfEndingTheHost) {
  Installation in;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal's default in this process; only the host's own setting may change it.
    signal(SIGXFSZ, SIG_DFL);
    platform::ignore_file_size_signal();
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    auto result = update::install_bundle(in.archive, in.bundle, in.ops);
    if (!result) std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
    _exit(in.failed_cleanly(result) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install did not fail cleanly";
}

TEST(InterruptedInstallTest, AnArchivePastTheUnpackBoundsFailsTheInstallCleanly) {
  for (auto limits : {update::UnpackLimits{.total_bytes = 1 << 20}, update::UnpackLimits{.entries = 3}}) {
    Installation in;
    in.ops.unpack = [limits](std::span<const std::uint8_t> archive, const fs::path& dest) {
      return update::unpack_archive(archive, dest, limits);
    };
    auto result = update::install_bundle(in.archive, in.bundle, in.ops);
    EXPECT_TRUE(in.failed_cleanly(result)) << (result ? "installed" : result.error());
  }
}

TEST(InterruptedInstallTest, AnInstallEndedBetweenItsTwoMovesIsPutBackAtTheNextStart) {
  // No atomic exchange here; the host ends as the new bundle is moved in.
  Installation in;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    in.ops.exchange = [](const fs::path&, const fs::path&) -> std::expected<void, std::error_code> {
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    };
    in.ops.move = [real = in.ops.move, &in](const fs::path& from,
                                            const fs::path& to) -> std::expected<void, std::error_code> {
      if (to == in.bundle && from.filename().string().starts_with("quillory-update-new-")) raise(SIGKILL);
      return real(from, to);
    };
    (void)update::install_bundle(in.archive, in.bundle, in.ops);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install was not ended between its moves";
  ASSERT_FALSE(fs::exists(in.bundle));

  update::remove_unfinished_installs({in.tmp});
  EXPECT_EQ(bundle_marker(in.bundle), "old");
  EXPECT_TRUE(fs::is_empty(in.tmp));
}

// One place with what an install may leave, and what it must not touch.
struct Leftovers {
  TempDir dir;
  fs::path place = dir.path() / "tmp";
  fs::path outside = dir.path() / "outside";

  Leftovers() {
    fs::create_directories(place);
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
  }
  fs::path folder(const std::string& name) const {
    fs::create_directories(place / name);
    return place / name;
  }
};

TEST(InterruptedInstallTest, StartUpRemovesOnlyTheTemporaryFoldersOfInstallsThatDidNotFinish) {
  Leftovers at;
  // A new bundle cut off while unpacking, with a link that leads out.
  const auto partial = at.folder("quillory-update-new-a1B2c3");
  make_bundle(partial, "partial");
  fs::create_directory_symlink(at.outside, partial / "Contents/out");
  // An old bundle left after the swap, and an empty current-bundle folder.
  const auto swapped = at.folder("quillory-update-new-d4E5f6");
  make_bundle(swapped, "old");
  const auto empty = at.folder("quillory-update-current-g7H8i9");

  // An old bundle moved out, its bundle in place again: the install was
  // ended after its second move.
  const auto installed = at.dir.path() / "Applications/Quillory.app";
  make_bundle(installed, "new");
  const auto moved_out = at.folder("quillory-update-current-f1G2h3");
  make_bundle(moved_out / "current_app", "old");
  std::ofstream(moved_out / "bundle") << installed.string();

  // Kept: the previous bundle the install said it left here (no record), and
  // one moved out of a bundle not in place (ended between the two moves).
  const auto previous = at.folder("quillory-update-current-j0K1l2");
  make_bundle(previous / "current_app", "previous");
  const auto only_copy = at.folder("quillory-update-current-i4J5k6");
  make_bundle(only_copy / "current_app", "only copy");
  std::ofstream(only_copy / "bundle") << (at.dir.path() / "Elsewhere/Quillory.app").string();
  // Kept: an install of another running host, which holds it locked.
  const auto running = at.folder("quillory-update-new-m3N4o5");
  unique_fd lock(open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
  // Kept: a link with the install's name, names that are not the install's.
  fs::create_directory_symlink(at.outside, at.place / "quillory-update-new-p6Q7r8");
  const auto longer = at.folder("quillory-update-new-s9T0u1v");
  const auto other = at.folder("quillory-backup-w2X3y4");
  std::ofstream(at.place / "quillory-update-current-z5A6b7") << "a file";
  // Kept: another person's folder (only root can make one here).
  std::optional<fs::path> foreign;
  if (geteuid() == 0) {
    foreign = at.folder("quillory-update-new-c8D9e0");
    ASSERT_EQ(chown(foreign->c_str(), 65534, 65534), 0);
  }

  auto removed = update::remove_unfinished_installs({at.place});
  std::sort(removed.begin(), removed.end());
  std::vector<fs::path> expected{partial, swapped, empty, moved_out};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const auto& gone : {partial, swapped, empty, moved_out})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  EXPECT_EQ(bundle_marker(previous / "current_app"), "previous");
  EXPECT_EQ(bundle_marker(only_copy / "current_app"), "only copy");
  EXPECT_EQ(bundle_marker(installed), "new");
  for (const auto& kept : {running, longer, other}) EXPECT_TRUE(fs::is_directory(kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(at.place / "quillory-update-new-p6Q7r8"));
  EXPECT_TRUE(fs::is_regular_file(at.place / "quillory-update-current-z5A6b7"));
  if (foreign) {
    EXPECT_TRUE(fs::is_directory(*foreign));
  }
  EXPECT_EQ(read_file(at.outside / "keep.txt"), "keep");
}

TEST(InterruptedInstallTest, StartUpPutsAPreviousBundleBackOnlyIntoItsOwnEmptyPlace) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& bundle, const fs::path& folder)> arrange;
    bool put_back;
  } cases[] = {
      {"place empty", [](const fs::path&, const fs::path&) {}, true},
      {"place taken by a folder",
       [](const fs::path& bundle, const fs::path&) { fs::create_directories(bundle / "mine"); }, false},
      {"place taken by a link to nothing",
       [](const fs::path& bundle, const fs::path&) { fs::create_directory_symlink("/nonexistent", bundle); }, false},
      {"place's folder missing", [](const fs::path& bundle, const fs::path&) { fs::remove(bundle.parent_path()); },
       false},
      {"place reached through a link",
       [](const fs::path& bundle, const fs::path& folder) {
         const auto real = bundle.parent_path().parent_path() / "Real";
         fs::create_directories(real);
         fs::remove(bundle.parent_path());
         fs::create_directory_symlink(real, bundle.parent_path());
         (void)folder;
       },
       false},
      {"previous bundle is a link",
       [](const fs::path&, const fs::path& folder) {
         fs::rename(folder / "current_app", folder.parent_path() / "elsewhere.app");
         fs::create_directory_symlink(folder.parent_path() / "elsewhere.app", folder / "current_app");
       },
       false},
      {"record not a plain path",
       [](const fs::path& bundle, const fs::path& folder) {
         std::ofstream(folder / "bundle") << (bundle.parent_path() / "x/../Quillory.app").string();
       },
       false},
      {"the install's folder is a link",
       [](const fs::path&, const fs::path& folder) {
         const auto real = folder.parent_path().parent_path() / "held";
         fs::rename(folder, real);
         fs::create_directory_symlink(real, folder);
       },
       false},
      {"another person's folder",
       [](const fs::path&, const fs::path& folder) {
         if (chown(folder.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "another person's folder" && geteuid() != 0) continue;  // only root makes one
    Leftovers at;
    const auto bundle = at.dir.path() / "Applications/Quillory.app";
    fs::create_directories(bundle.parent_path());
    const auto folder = at.folder("quillory-update-current-q1W2e3");
    make_bundle(folder / "current_app", "old");
    std::ofstream(folder / "bundle") << bundle.string();
    c.arrange(bundle, folder);

    update::remove_unfinished_installs({at.place});
    if (c.put_back) {
      EXPECT_EQ(bundle_marker(bundle), "old");
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "current_app")));
    EXPECT_EQ(bundle_marker(folder / "current_app"), "old");
    EXPECT_NE(bundle_marker(bundle), "old");
  }
}

}  // namespace
}  // namespace quill::test
