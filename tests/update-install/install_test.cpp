// Installing a bundle in place of the running one, with single steps made to fail.
#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "fixtures.hpp"
#include "platform/atomic_swap.hpp"
#include "tar_writer.hpp"
#include "update/leftovers.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;
using update::InstallOps;
using ElevatedResult = std::expected<void, platform::ElevatedSwapFailure>;

// Every rescue message is this prefix followed by the path where the old bundle now lies. The
// tests cut that path out from after the prefix.
const std::string rescue_prefix = "failed to install the update and to restore the previous app, which was left at ";

std::error_code err(std::errc e) { return std::make_error_code(e); }

// Each Installation is a fresh sandbox: an old bundle under Applications, its own tmp and home,
// and an archive of a new bundle, with InstallOps pointed at them. Its elevated swap records every
// request and always fails, so a test that keeps it can check whether elevation was attempted.
struct Installation {
  TempDir dir;
  fs::path apps = dir.path() / "Applications";
  fs::path bundle = apps / "Quillory.app";
  fs::path tmp = dir.path() / "tmp";
  fs::path home = dir.path() / "home";
  std::vector<std::uint8_t> archive;
  InstallOps ops = InstallOps::system(dir.path() / "no-helper/quillory");
  std::vector<std::pair<fs::path, fs::path>> elevated;

  Installation() {
    make_bundle(bundle, "old");
    fs::create_directories(tmp);
    fs::create_directories(home);
    // The archive's top folder has another name than the installed bundle.
    make_bundle(dir.path() / "src/Quillory 1.6.0.app", "new");
    archive = tar_gz(dir.path() / "src/Quillory 1.6.0.app");
    // These lambdas capture this, so an Installation must stay where it was constructed for as
    // long as its ops are used.
    ops.temp_folders = [this] { return std::vector<fs::path>{tmp}; };
    ops.home_folder = [this] { return std::optional(home); };
    ops.elevated_swap = [this](const fs::path& fresh, const fs::path& b) -> ElevatedResult {
      elevated.emplace_back(fresh, b);
      return std::unexpected(platform::ElevatedSwapFailure{});
    };
  }

  // Makes the n-th call (1-based) of `move` fail with `e`.
  void fail_move(std::map<int, std::errc> failures) {
    // The call counter sits behind a shared_ptr, so every copy of ops.move counts the same calls.
    // With {{2, io_error}}, call 1 runs the wrapped move, call 2 fails, and calls 3 onward run the
    // wrapped move again.
    ops.move = [real = ops.move, failures, calls = std::make_shared<int>(0)](
                   const fs::path& a, const fs::path& b) -> std::expected<void, std::error_code> {
      auto it = failures.find(++*calls);
      if (it != failures.end()) return std::unexpected(err(it->second));
      return real(a, b);
    };
  }
  void fail_exchange(std::errc e) {
    // Every exchange fails, which forces install_bundle onto its move-based fallbacks.
    ops.exchange = [e](const fs::path&, const fs::path&) -> std::expected<void, std::error_code> {
      return std::unexpected(err(e));
    };
  }
  // fs::is_empty throws if tmp is missing, so tmp must still exist when this is checked.
  bool temp_folders_gone() const { return fs::is_empty(tmp); }
  // Sets `place` to the folder the temporary folders were made in.
  void record_unpack_place(fs::path& place) {
    // place is captured by reference, so the caller's path must outlive the install. The parent of
    // the unpack destination is the temporary folder the install chose.
    ops.unpack = [&place, real = ops.unpack](std::span<const std::uint8_t> a, const fs::path& dest) {
      place = dest.parent_path();
      return real(a, dest);
    };
  }
};

// Exchange works here, so elevation is never requested. The archive's top-folder name must not
// appear in Applications, and the bundle ends up with mode 0755.
TEST(InstallTest, PutsTheArchiveContentsAtTheRunningBundlesPath) {
  Installation in;
  auto result = update::install_bundle(in.archive, in.bundle, in.ops);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bundle_marker(in.bundle), "new");
  EXPECT_FALSE(fs::exists(in.apps / "Quillory 1.6.0.app"));
  EXPECT_EQ(fs::status(in.bundle).permissions(), fs::perms(0755));
  EXPECT_TRUE(in.temp_folders_gone());
  EXPECT_TRUE(in.elevated.empty());
}

// Each case fails chosen steps and checks where a complete bundle ends up. It is either at the
// bundle path, new or old, or at the rescue location named in the error once the roll back has
// failed.
TEST(InstallTest, KeepsACompleteBundleWhicheverStepFails) {
  // clang-format off: the table keeps its own layout
  struct Case {
    const char* name;
    std::optional<std::errc> exchange;
    std::map<int, std::errc> moves;  // 1: bundle aside, 2: new in, 3: roll back, 4: beside, 5: home
    // When true, the recording elevated swap is replaced by one that really exchanges the folders.
    bool elevated_ok = false;
    // Pre-creates the previous-version name beside the bundle, so the beside rescue cannot use it
    // and must fall through to home.
    bool name_taken_beside = false;
    std::string expect;  // "new", "old", or where the old bundle was rescued: "beside", "home", "temp"
    std::string message = "";
  } cases[] = {
      {"swap refused, two moves", std::errc::invalid_argument, {}, false, false, "new"},
      {"first move fails",
       std::errc::invalid_argument,
       {{1, std::errc::io_error}},
       false,
       false,
       "old",
       "Input/output error"},
      {"second move fails, rolled back",
       std::errc::invalid_argument,
       {{2, std::errc::io_error}},
       false,
       false,
       "old",
       "Input/output error"},
      {"roll back fails",
       std::errc::invalid_argument,
       {{2, std::errc::io_error}, {3, std::errc::io_error}},
       false,
       false,
       "beside"},
      {"roll back fails, name taken beside",
       std::errc::invalid_argument,
       {{2, std::errc::io_error}, {3, std::errc::io_error}},
       false,
       true,
       "home"},
      {"roll back and both rescues fail",
       std::errc::invalid_argument,
       {{2, std::errc::io_error}, {3, std::errc::io_error}, {4, std::errc::io_error}, {5, std::errc::io_error}},
       false,
       false,
       "temp"},
      {"swap not permitted, elevation refused",
       std::errc::permission_denied,
       {},
       false,
       false,
       "old",
       "Failed to move the new app into place"},
      {"swap not permitted, elevation works", std::errc::operation_not_permitted, {}, true, false, "new"},
      {"first move not permitted",
       std::errc::invalid_argument,
       {{1, std::errc::operation_not_permitted}},
       false,
       false,
       "old",
       "Failed to move the new app into place"},
      {"second move not permitted",
       std::errc::invalid_argument,
       {{2, std::errc::permission_denied}},
       false,
       false,
       "old",
       "Failed to move the new app into place"},
      {"second move not permitted, roll back fails",
       std::errc::invalid_argument,
       {{2, std::errc::permission_denied}, {3, std::errc::io_error}},
       false,
       false,
       "beside"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in;
    if (c.exchange) in.fail_exchange(*c.exchange);
    // An empty map still wraps move; it counts the calls but fails none of them.
    in.fail_move(c.moves);
    if (c.elevated_ok)
      in.ops.elevated_swap = [](const fs::path& fresh, const fs::path& b) -> ElevatedResult {
        if (!platform::exchange_folders(fresh, b)) return std::unexpected(platform::ElevatedSwapFailure{});
        return {};
      };
    if (c.name_taken_beside) fs::create_directories(in.apps / "Quillory (previous version).app");
    auto result = update::install_bundle(in.archive, in.bundle, in.ops);

    if (c.expect == "new" || c.expect == "old") {
      EXPECT_EQ(result.has_value(), c.expect == "new");
      if (!result) {
        EXPECT_EQ(result.error(), c.message);
      }
      // Permission errors lead to exactly one elevated swap on the bundle path. The recording swap
      // refuses it, which produces this message.
      if (c.message == "Failed to move the new app into place") {
        ASSERT_EQ(in.elevated.size(), 1u);
        EXPECT_EQ(in.elevated[0].second, in.bundle);
      }
      EXPECT_EQ(bundle_marker(in.bundle), c.expect);
      EXPECT_TRUE(in.temp_folders_gone());
      continue;
    }
    // Rescue cases always fail, and the old bundle must be complete at whatever path the message
    // names.
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().starts_with(rescue_prefix)) << result.error();
    const fs::path left = result.error().substr(rescue_prefix.size());
    EXPECT_EQ(bundle_marker(left), "old");
    if (c.expect == "beside") {
      EXPECT_EQ(left, in.apps / "Quillory (previous version).app");
    } else if (c.expect == "home") {
      EXPECT_EQ(left, in.home / "Quillory (previous version).app");
    }
    if (c.expect == "temp") {
      // A temp rescue leaves the bundle as current_app inside one of the temporary folders, so its
      // path is tmp/<folder>/current_app.
      EXPECT_EQ(left.filename(), "current_app");
      EXPECT_EQ(left.parent_path().parent_path(), in.tmp);
      // The next start's cleanup leaves it where the message says, even
      // once an application is back in the bundle's place.
      make_bundle(in.bundle, "reinstalled");
      // Cleanup must neither report nor remove the rescued bundle, even though a complete bundle
      // again occupies the bundle path.
      EXPECT_TRUE(update::remove_unfinished_installs({in.tmp}).empty());
      EXPECT_EQ(bundle_marker(left), "old");
    } else {
      EXPECT_TRUE(in.temp_folders_gone());
    }
  }
}

// Every malformed archive must be refused before the bundle is touched, and its temporary folders
// must be removed.
TEST(InstallTest, RefusedArchiveLeavesTheBundleUntouched) {
  using Kind = TarEntry::Kind;
  const std::string plist = "<plist><dict><key>CFBundleExecutable</key><string>quillory</string></dict></plist>";
  // A valid Info.plist under the archive's top folder. The cases add, break or omit the executable
  // around it.
  const TarEntry with_plist{Kind::file, "top/Contents/Info.plist", plist};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> archive;
    std::string message;  // "": any
  } cases[] = {
      {"not an archive", {'x'}, ""},
      {"uncompressed tar", make_tar({with_plist, {Kind::file, "top/Contents/MacOS/quillory", "x", "", 0755}}),
       "the update archive is not a gzip-compressed tar"},
      {"empty archive", make_tar_gz({}), "the update holds no application bundle: Contents/Info.plist is missing"},
      {"only the top folder", make_tar_gz({{Kind::folder, "top/"}}),
       "the update holds no application bundle: Contents/Info.plist is missing"},
      {"no executable", make_tar_gz({with_plist}),
       "the update's executable Contents/MacOS/quillory is missing or not runnable"},
      {"executable not runnable", make_tar_gz({with_plist, {Kind::file, "top/Contents/MacOS/quillory", "x", "", 0644}}),
       "the update's executable Contents/MacOS/quillory is missing or not runnable"},
      {"executable is a folder", make_tar_gz({with_plist, {Kind::folder, "top/Contents/MacOS/quillory/"}}),
       "the update's executable Contents/MacOS/quillory is missing or not runnable"},
      {"no executable named",
       make_tar_gz({{Kind::file, "top/Contents/Info.plist", "<plist><dict></dict></plist>"},
                    {Kind::file, "top/Contents/MacOS/quillory", "x", "", 0755}}),
       "the update's Contents/Info.plist names no executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in;
    auto result = update::install_bundle(c.archive, in.bundle, in.ops);
    ASSERT_FALSE(result);
    // An empty expected message accepts any error, as for a single byte that is no archive at all.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error(), c.message);
    }
    EXPECT_EQ(bundle_marker(in.bundle), "old");
    EXPECT_TRUE(in.temp_folders_gone());
  }
}

// Writes past `bytes` fail with EFBIG while it lives, as on a full disk.
class FileSizeLimit {
 public:
  // Only the soft limit changes; the hard limit stays as it was. Ignoring SIGXFSZ makes a write
  // past the limit fail with EFBIG instead of killing the process.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is restored before the handler, so no write between the two calls can raise
    // SIGXFSZ with its default action.
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, handler_);
  }

 private:
  rlimit before_{};
  sighandler_t handler_{};
};

// Runs `body` in a child process that sees a private 512 KiB tmpfs at `where`;
// gives its exit status, or none where the system grants no private mount.
std::optional<int> on_small_disk(const fs::path& where, const std::function<int()>& body) {
  // Exit status 77 tells the parent that the private mount could not be set up, so the test skips
  // instead of failing. A body that itself returned 77 would be read the same way.
  constexpr int unavailable = 77;
  pid_t pid = fork();
  if (pid == 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    auto write = [](const char* file, const std::string& text) { return bool(std::ofstream(file) << text); };
    // Root needs only a mount namespace. An unprivileged user first needs a user namespace, in
    // which it gains the right to mount.
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(unavailable);
    // Unprivileged: root inside a user namespace of its own.
    if (uid != 0 &&
        !(write("/proc/self/setgroups", "deny") && write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
          write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
      _exit(unavailable);
    // Making / recursively private keeps the tmpfs from propagating out of the child's namespace.
    // The tmpfs hides the test folder's contents, which is why the body recreates the bundle and
    // tmp.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", where.c_str(), "tmpfs", 0, "size=512k") != 0)
      _exit(unavailable);
    // _exit skips the atexit handlers and static destructors that the forked copy of the test
    // runner would otherwise run.
    _exit(body());
  }
  int status = 0;
  // A failed fork or wait is treated as unavailable, like a refused mount.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == unavailable) return std::nullopt;
  // A child killed by a signal reports 128 plus the signal number; for example, SIGABRT (6) gives
  // 134.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InstallTest, AFailedWriteDuringUnpackLeavesTheBundleUntouched) {
  Installation in;
  const auto source = in.dir.path() / "src/Quillory 1.6.0.app";
  // 4 << 20 is 4 MiB that the unpack must write, more than both the 1 MiB (1 << 20) file-size
  // limit and the 512 KiB tmpfs.
  std::ofstream(source / "Contents/Resources/large.bin") << std::string(4 << 20, 'q');
  const auto archive = tar_gz(source);
  // 0: the install failed and left the bundle and no temporary folder.
  auto failed_cleanly = [&] {
    auto result = update::install_bundle(archive, in.bundle, in.ops);
    // The return codes 1 to 3 name the check that failed, so the child's exit status tells the
    // parent.
    if (result) return 1;
    if (bundle_marker(in.bundle) != "old") return 2;
    if (!in.temp_folders_gone()) return 3;
    return 0;
  };

  // A file-size limit: writes past it fail with EFBIG.
  {
    // The limit lasts only for this block, so the small-disk run below is free of it.
    FileSizeLimit limit(1 << 20);
    EXPECT_EQ(failed_cleanly(), 0) << "file-size limit";
  }

  // A full disk: writes fail with ENOSPC, though the file can still be
  // stretched to its size (the write failure alone tells).
  auto full = on_small_disk(in.dir.path(), [&] {
    // The tmpfs mounted over the test folder starts empty, so the old bundle and tmp are made
    // again inside it. The archive bytes are already held in memory.
    make_bundle(in.bundle, "old");
    fs::create_directories(in.tmp);
    return failed_cleanly();
  });
  if (!full) GTEST_SKIP() << "no private tmpfs here";
  EXPECT_EQ(*full, 0) << "full disk";
}

// The exchange is refused with permission_denied, so the install falls back to the elevated swap.
// That swap moves the bundle away and reports where it left it, and install_bundle must then
// rescue the bundle or name the helper's place.
TEST(InstallTest, RescuesThePreviousBundleTheHelperCouldNotPutBack) {
  struct Case {
    const char* name;
    bool helper_leaves_it_beside;
    bool name_taken_beside;
    std::string expect;  // where the message says it is: "beside", "home" or "helper"
    bool person_cannot_move_it = false;
  } cases[] = {
      {"left in the helper's folder, rescued beside", false, false, "beside"},
      {"left beside by the helper", true, false, "beside"},
      {"left in the helper's folder, name taken beside", false, true, "home"},
      // As when the helper was ended between its moves: its folder is the administrator's.
      {"left in the helper's folder, out of the person's reach", false, false, "helper", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation in;
    in.fail_exchange(std::errc::permission_denied);
    // Both of the install's own moves fail with permission_denied, so the bundle stays where the
    // helper left it and the message must name that place.
    if (c.person_cannot_move_it) in.fail_move({{1, std::errc::permission_denied}, {2, std::errc::permission_denied}});
    const auto beside = in.apps / "Quillory (previous version).app";
    if (c.name_taken_beside) make_bundle(beside, "other");
    // The helper moves the bundle aside, can't put either bundle in place, and says where it left the old one.
    const auto held = c.helper_leaves_it_beside ? beside : in.dir.path() / "helper-backup/current_app";
    in.ops.elevated_swap = [held](const fs::path&, const fs::path& b) -> ElevatedResult {
      fs::create_directories(held.parent_path());
      fs::rename(b, held);
      // The failure carries the held path, which is how install_bundle learns where the old bundle
      // is.
      return std::unexpected(platform::ElevatedSwapFailure{held});
    };
    auto result = update::install_bundle(in.archive, in.bundle, in.ops);
    ASSERT_FALSE(result);
    const fs::path where = c.expect == "beside" ? beside
                           : c.expect == "home" ? in.home / "Quillory (previous version).app"
                                                : held;
    EXPECT_EQ(result.error(), rescue_prefix + where.string());
    EXPECT_EQ(bundle_marker(where), "old");
    EXPECT_FALSE(fs::exists(in.bundle));
    EXPECT_TRUE(in.temp_folders_gone());
  }
}

// The install runs in install_probe with the sync-fault library preloaded, so the fsync faults
// stay out of the test process. The probe's exit status and output carry the result.
// verify_asan_link_order=0 lets ASan start even though another library is preloaded ahead of it.
TEST(InstallTest, AFailedFlushToTheDiskFailsTheInstallWithTheBundleUntouched) {
  // Every fsync of a real install fails, as on a disk that can no longer write.
  Installation in;
  // The probe reads the archive from a file, so the bytes are written out first.
  const auto archive = in.dir.write("update.tar.gz", std::string(in.archive.begin(), in.archive.end()));
  auto finished = platform::system_spawner()->run_and_read(
      "/usr/bin/env", {"LD_PRELOAD=" QUILL_SYNC_FAULTS, "ASAN_OPTIONS=verify_asan_link_order=0", QUILL_INSTALL_PROBE,
                       archive.string(), in.bundle.string(), in.tmp.string()});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, 1);
  // The probe prints the error without a newline, so the output must match the message exactly.
  EXPECT_EQ(finished->output, "Input/output error");
  EXPECT_EQ(bundle_marker(in.bundle), "old");
  EXPECT_TRUE(in.temp_folders_gone());
}

TEST(InstallTest, TemporaryFoldersGoWhereTheBundleIs) {
  Installation in;
  // The system's temporary folder lies on another device.
  in.ops.device = [real = in.ops.device, tmp = in.tmp](const fs::path& p) -> std::expected<dev_t, std::error_code> {
    auto d = real(p);
    if (d && p == tmp) return *d + 1;
    return d;
  };
  fs::path used;
  in.record_unpack_place(used);
  auto result = update::install_bundle(in.archive, in.bundle, in.ops);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(used, in.apps);
  EXPECT_EQ(bundle_marker(in.bundle), "new");
  // Exactly one entry remains in Applications: neither a temporary folder nor the old bundle is
  // left beside the new one.
  EXPECT_EQ(std::distance(fs::directory_iterator(in.apps), fs::directory_iterator()), 1);

  // Neither on the bundle's device.
  Installation far;
  // The bundle is on device 1 and every other path is on device 2, so no candidate temporary
  // folder qualifies.
  far.ops.device = [bundle = far.bundle](const fs::path& p) -> std::expected<dev_t, std::error_code> {
    return p == bundle ? 1 : 2;
  };
  auto refused = update::install_bundle(far.archive, far.bundle, far.ops);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "temp directory is not on the same mount point as the app");
  EXPECT_EQ(bundle_marker(far.bundle), "old");
  EXPECT_TRUE(far.temp_folders_gone());
}

TEST(InstallTest, AFolderThatRefusesTemporaryFoldersPassesToTheNext) {
  // As a folder only the administrator may write would refuse them.
  Installation in;
  // A folder that does not exist stands in for one that refuses temporary folders.
  const auto refusing = in.dir.path() / "missing";
  // tmp is listed second, so its use shows that the first folder was passed over.
  in.ops.temp_folders = [&] { return std::vector<fs::path>{refusing, in.tmp}; };
  fs::path used;
  in.record_unpack_place(used);
  auto result = update::install_bundle(in.archive, in.bundle, in.ops);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(used, in.tmp);
  EXPECT_TRUE(in.temp_folders_gone());

  // The only folder on the bundle's device refuses: its error is the answer.
  Installation only;
  only.ops.temp_folders = [&] { return std::vector<fs::path>{refusing}; };
  // Applications reports device 2 as well, so the beside fallback cannot be used either. The error
  // from the missing folder is returned as it is.
  only.ops.device = [&](const fs::path& p) -> std::expected<dev_t, std::error_code> {
    return p == only.bundle || p == refusing ? 1 : 2;
  };
  auto refused = update::install_bundle(only.archive, only.bundle, only.ops);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(bundle_marker(only.bundle), "old");
  EXPECT_TRUE(only.temp_folders_gone());
}

TEST(InstallTest, FindsTheBundleThreeLevelsAboveTheExecutable) {
  EXPECT_EQ(update::bundle_of("/Applications/Quillory.app/Contents/MacOS/quillory").value(),
            "/Applications/Quillory.app");
  // The three refused paths each break the layout differently: one has no Contents/MacOS, one has
  // nothing above Contents, and one is relative with no .app folder.
  for (const char* exe : {"/work/build/host/quillory", "/Contents/MacOS/quillory", "relative/Contents/MacOS/q"})
    EXPECT_FALSE(update::bundle_of(exe)) << exe;
}

}  // namespace
}  // namespace quill::test
