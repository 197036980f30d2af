// Relaunching: which program starts, with which arguments, and a real detached start.
#include "update/restart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures.hpp"
#include "platform/spawn.hpp"
#include "shell/services/process_service.hpp"
#include "support/calls.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;

// Cases show the name comes only from a string value right after the CFBundleExecutable key, with
// entities decoded. An empty value, "..", a name with a slash (even one written as an entity), or
// an unclosed string gives nullopt.
TEST(RestartTest, ReadsTheExecutableNameFromTheBundlesPropertyList) {
  struct Case {
    const char* plist;
    std::optional<std::string> name;
  } cases[] = {
      {"<dict><key>CFBundleExecutable</key><string>quillory</string></dict>", "quillory"},
      {"<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>Quill &amp; Co</string>\n</dict>", "Quill & Co"},
      {"<dict><key>CFBundleName</key><string>x</string></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><integer>1</integer></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string/></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string></string></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string>../../../bin/sh</string></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string>..</string></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string>a&#47;b</string></dict>", std::nullopt},
      {"<dict><key>CFBundleExecutable</key><string>unterminated", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update::bundle_executable_name(c.plist), c.name) << c.plist;
}

// Inside a bundle's Contents/MacOS, the executable named by Info.plist is started beside the
// running one; outside a bundle or without a plist, the running executable itself is started.
// argv[0] is dropped each time.
TEST(RestartTest, StartsTheBundlesExecutableWithTheArgumentsAfterTheFirst) {
  TempDir dir;
  const auto bundle = dir.path() / "Quillory.app";
  make_bundle(bundle, "new");
  // Names quillory-next, which differs from the running "quillory", so the test can tell which
  // program was started.
  std::ofstream(bundle / "Contents/Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>quillory-next</string></dict></plist>";
  const auto running = bundle / "Contents/MacOS/quillory";
  const auto loose = dir.path() / "build/quillory";
  const auto no_plist = dir.path() / "Bare.app/Contents/MacOS/quillory";

  struct Case {
    fs::path executable;
    fs::path started;
    bool spawn_fails = false;
  } cases[] = {
      {running, bundle / "Contents/MacOS/quillory-next"},
      {loose, loose},
      {no_plist, no_plist},
      {running, bundle / "Contents/MacOS/quillory-next", true},
  };
  for (const auto& c : cases) {
    auto spawner = std::make_shared<RecordingSpawner>();
    spawner->fail = c.spawn_fails;
    std::vector<int> ended;
    update::RestartEnv env{
        c.executable, {"quillory", "--flag", "two words"}, spawner, [&](int status) { ended.push_back(status); }};
    update::restart(env);
    // Exactly one start per restart, whether or not the spawner fails.
    ASSERT_EQ(spawner->started.size(), 1u);
    EXPECT_EQ(spawner->started[0].first, c.started);
    EXPECT_EQ(spawner->started[0].second, (std::vector<std::string>{"--flag", "two words"}));
    EXPECT_EQ(ended, std::vector<int>{0});  // also when the start failed
  }
}

// "exit" is not handled and returns false. "restart" starts the configured executable with no
// arguments, because argv holds only its first entry, then ends with status 0.
TEST(RestartTest, ProcessServiceAnswersRestartOnly) {
  auto spawner = std::make_shared<RecordingSpawner>();
  int ended = -1;
  services::ProcessService service({"/opt/q/quillory", {"quillory"}, spawner, [&](int s) { ended = s; }});
  EXPECT_EQ(service.name(), "process");

  Call exit_call;
  exit_call.command = "exit";
  exit_call.responder = std::make_shared<RecordingResponder>();
  EXPECT_FALSE(service.handle(exit_call));

  Call call;
  call.command = "restart";
  call.responder = std::make_shared<RecordingResponder>();
  EXPECT_TRUE(service.handle(call));
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(spawner->started.size(), 1u);
  EXPECT_EQ(spawner->started[0].first, "/opt/q/quillory");
  EXPECT_TRUE(spawner->started[0].second.empty());
}

TEST(RestartTest, RealStartRunsDetachedInASessionOfItsOwn) {
  TempDir dir;
  // The path reaches the shell as $1, since "sh" fills $0; field 6 of /proc/$$/stat is the session
  // id.
  const auto out = dir.path() / "started";
  // The child writes its session id and its pid, then the file is complete.
  auto started = platform::system_spawner()->start_detached(
      "/bin/sh",
      {"-c", "echo \"$(cut -d' ' -f6 /proc/$$/stat) $$\" > \"$1.part\" && mv \"$1.part\" \"$1\"", "sh", out.string()});
  ASSERT_TRUE(started) << started.error();
  // Polls up to 600 times at 50 ms each, about 30 seconds in all.
  for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(out));
  std::istringstream line(read_file(out));
  long session = 0, pid = 0;
  line >> session >> pid;
  EXPECT_GT(pid, 0);
  // A session id equal to the child's pid means the child leads a new session, and one that
  // differs from getsid(0) shows it left the test's session.
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, getsid(0));
}

}  // namespace
}  // namespace quill::test
