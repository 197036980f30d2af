// The host raises its own descriptor limit at start; every program it starts
// (the relaunch, the elevated swap, a default application) gets the limit the
// host was started with.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/descriptors.hpp"
#include "platform/launcher.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1500 && test::read_file(path).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return test::read_file(path);
}

TEST(ChildLimits, ProgramsTheHostStartsGetItsOriginalLimit) {
  test::TempDir tmp;
  // A default application for a scheme of our own, before GIO reads the list.
  auto recorder = tmp.write("recorder.sh", "#!/bin/sh\nulimit -Sn > '" + (tmp.path() / "launched").string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  tmp.write("data/applications/recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder.string() +
                " %u\nMimeType=x-scheme-handler/quilltest;\n");
  tmp.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/quilltest=recorder.desktop\n");
  test::ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
  test::ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share");
  test::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  test::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (tmp.path() / "none").string());

  // Started like a desktop program: the soft limit below the hard one.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GT(limit.rlim_max, 64u);
  const rlim_t original = std::min<rlim_t>(1024, limit.rlim_max - 1);
  limit.rlim_cur = original;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  raise_descriptor_limit();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_EQ(limit.rlim_cur, limit.rlim_max) << "start-up raises the soft limit to the hard one";
  const auto expected = std::to_string(original) + "\n";

  auto spawner = system_spawner();
  auto read = spawner->run_and_read("/bin/sh", {"-c", "ulimit -Sn"});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->output, expected);
  auto detached = tmp.path() / "detached";
  ASSERT_TRUE(spawner->start_detached("/bin/sh", {"-c", "ulimit -Sn > '" + detached.string() + "'"}));
  EXPECT_EQ(wait_for_file(detached), expected);
  auto waited = spawner->run_and_wait("/bin/sh", {"-c", "test \"$(ulimit -Sn)\" = " + std::to_string(original)});
  EXPECT_EQ(waited, 0);

  ASSERT_TRUE(system_launcher()->open_url("quilltest:x"));
  EXPECT_EQ(wait_for_file(tmp.path() / "launched"), expected);

  // A program that can't be started still fails as before.
  EXPECT_FALSE(spawner->run_and_read("/nonexistent/program", {}));
}

}  // namespace
}  // namespace quill::platform
