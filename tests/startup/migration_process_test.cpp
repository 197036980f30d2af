// The migration with the running system: a copy of a probe program inside a
// bundle with a former name renames its bundle, starts itself again from the
// new place in its own session, without the old process's arguments, and
// ends with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

int run_and_wait(const fs::path& program, const std::vector<std::string>& args, const std::string& out) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QUILL_PROBE_OUT", out.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_for(const fs::path& file) {
  for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(file);
}

TEST(MigrationProcess, RenamedBundleStartsAgainInItsOwnSession) {
  quill::test::TempDir tmp;
  const fs::path exe = tmp.path() / "Apps/Creasemark.app/Contents/MacOS/probe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QUILL_MIGRATION_PROBE, exe);
  const fs::path out = tmp.path() / "out.txt";

  EXPECT_EQ(run_and_wait(exe, {"--open", "a b"}, out.string()), 0);
  ASSERT_TRUE(wait_for(out)) << "the relaunched program never reported";
  EXPECT_FALSE(fs::exists(tmp.path() / "Apps/Creasemark.app"));
  const std::string want = (tmp.path() / "Apps/Quillory.app/Contents/MacOS/probe").string() + "\nown session\n";
  EXPECT_EQ(quill::test::read_file(out), want);
}

TEST(MigrationProcess, OrdinaryNameStartsNormally) {
  quill::test::TempDir tmp;
  const fs::path exe = tmp.path() / "Quillory.app/Contents/MacOS/probe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(QUILL_MIGRATION_PROBE, exe);
  const fs::path out = tmp.path() / "out.txt";

  EXPECT_EQ(run_and_wait(exe, {}, out.string()), 7);
  EXPECT_EQ(quill::test::read_file(out), exe.string() + "\nshared session\n");
}

}  // namespace
