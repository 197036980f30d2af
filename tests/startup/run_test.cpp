// Start-up's fatal paths: each ends the process with status 101 and one line
// on standard error, before any window exists.
#include "startup/run.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "no_bundle.hpp"
#include "shell/application.hpp"
#include "shell/builder.hpp"
#include "support/temp_dir.hpp"

using quill::config::AppContext;
using quill::startup::run;
using quill::startup::StartupParts;
using quill::test::NoBundle;

namespace {

// argv must be an array of mutable char pointers, so the name lives in a writable static array.
char program[] = "quillory";
char* argv[] = {program, nullptr};

// This baseline gets through the thread and the context, then fails at the application build. Each
// test replaces the one step it breaks, so every path ends with status 101 before any window
// exists.
StartupParts parts(NoBundle& system) {
  StartupParts p;
  p.system = &system;
  p.build_context = [] { return std::expected<AppContext, std::string>(AppContext{}); };
  p.build_application = [](quill::Builder&,
                           AppContext) -> std::expected<std::unique_ptr<quill::Application>, std::string> {
    return std::unexpected("no application in this test");
  };
  return p;
}

class RunDeathTest : public testing::Test {
 protected:
  // The threadsafe style re-runs the test program for the death-test child, because start-up
  // creates threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  NoBundle system;
};

TEST_F(RunDeathTest, ThreadThatCannotBeCreated) {
  auto p = parts(system);
  // Thread creation fails with EAGAIN, so start-up must report the system error and end with
  // status 101.
  p.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  EXPECT_EXIT(run(1, argv, p), testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST_F(RunDeathTest, ContextCreationThatFails) {
  auto p = parts(system);
  p.build_context = [] { return std::expected<AppContext, std::string>(std::unexpected("bad pattern")); };
  EXPECT_EXIT(run(1, argv, p), testing::ExitedWithCode(101), "^failed to create the generated application context\n$");
}

TEST_F(RunDeathTest, ApplicationBuildThatFails) {
  EXPECT_EXIT(run(1, argv, parts(system)), testing::ExitedWithCode(101),
              "^error while building the application: no application in this test\n$");
}

TEST_F(RunDeathTest, AFileSizeSignalDoesNotEndTheHost) {
  auto p = parts(system);
  // Raised once start-up is under way: with the signal's default, the
  // process ends here instead of reporting.
  p.build_application = [](quill::Builder&,
                           AppContext) -> std::expected<std::unique_ptr<quill::Application>, std::string> {
    raise(SIGXFSZ);
    return std::unexpected("survived");
  };
  // The signal is reset to its default and core dumps are turned off inside the child. The child
  // therefore reaches status 101 only if start-up changes what SIGXFSZ does.
  auto start = [&] {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit no_core{};
    setrlimit(RLIMIT_CORE, &no_core);
    run(1, argv, p);
  };
  EXPECT_EXIT(start(), testing::ExitedWithCode(101), "^error while building the application: survived\n$");
}

TEST_F(RunDeathTest, RemovesTheFoldersOfAnUnfinishedInstall) {
  quill::test::TempDir dir;
  // A leftover folder of an unfinished install is placed in the folder that TMPDIR will name.
  const auto leftover = dir.path() / "quillory-update-new-a1B2c3";
  std::filesystem::create_directories(leftover / "Contents/MacOS");
  auto p = parts(system);
  // The cleanup runs beside start-up: give it a while, then report.
  p.build_application = [leftover](quill::Builder&,
                                   AppContext) -> std::expected<std::unique_ptr<quill::Application>, std::string> {
    // Waits up to 600 × 50 ms = 30 s for the cleanup, then reports whether the folder is gone.
    for (int i = 0; i < 600 && std::filesystem::exists(leftover); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::unexpected(std::filesystem::exists(leftover) ? "still there" : "removed");
  };
  // TMPDIR is set only inside the death-test child, before start-up runs.
  EXPECT_EXIT(
      {
        setenv("TMPDIR", dir.path().c_str(), 1);
        run(1, argv, p);
      },
      testing::ExitedWithCode(101), "^error while building the application: removed\n$");
}

}  // namespace
