// A page that opens files and makes trays and never lets them go: the host
// keeps the descriptors it needs for itself and its windows.
//
// The whole program runs under the desktop's usual limit of 1,024, soft and
// hard: the host's start-up raise has nothing to raise then (as on a desktop
// whose hard limit is 1,024 too), so the bounds and the reserve alone must
// hold. CI runs as root with a far larger limit.
#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/fd.hpp"
#include "shell/application.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/tray.hpp"
#include "shell/services/webview.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t desktop_limit = 1024;

rlim_t soft_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Descriptors free below the soft limit, counted apart from the host's own count.
long free_descriptors() {
  long open = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (auto* entry = readdir(folder)) open += entry->d_name[0] != '.';
    closedir(folder);
    --open;  // the listing's own
  }
  return static_cast<long>(soft_limit()) - open;
}

class Descriptors : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_max = std::min(limit.rlim_max, desktop_limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // What start-up does; with the hard limit at 1,024 it changes nothing.
    platform::raise_descriptor_limit();
    tmp = new test::TempDir();
    home = new test::ScopedEnv("HOME", (tmp->path() / "home").string());
    file = tmp->write("home/Documents/Quillory/f.txt", "x").string();
    test::HarnessOptions options;
    options.services.push_back(std::make_unique<services::FsService>());
    options.services.push_back(std::make_unique<services::WebviewService>());
    options.services.push_back(std::make_unique<services::ResourcesService>());
    options.services.push_back(std::make_unique<services::TrayService>());
    harness = new test::AppHarness(std::move(options));
  }
  static void TearDownTestSuite() {
    delete harness;
    delete home;
    delete tmp;
  }

  void SetUp() override { ASSERT_LE(soft_limit(), desktop_limit); }

  static json run(const std::string& body, std::string_view window = "main") {
    return harness->eval("const S = window.__SHELL__; const file = " + json(file).dump() +
                             "; const folder = " + json((tmp->path() / "home/Documents/Quillory").string()).dump() +
                             ";\nconst attempt = async (cmd, args) => {"
                             " try { return await S.invoke(cmd, args); } catch (e) { return {error: e}; } };\n" +
                             body,
                         window);
  }

  static inline test::TempDir* tmp = nullptr;
  static inline test::ScopedEnv* home = nullptr;
  static inline std::string file;
  static inline test::AppHarness* harness = nullptr;
};

// Down to the reserve, calls that would keep a descriptor are refused; the
// page and a new window still work, and once descriptors are free again so
// do those calls.
TEST_F(Descriptors, TheReserveIsNeverTheGuestsToTake) {
  ASSERT_TRUE(harness->eval("return 1;") == 1);
  std::vector<unique_fd> taken;
  while (free_descriptors() >= static_cast<long>(platform::descriptor_reserve) - 8) {
    unique_fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd) << "the limit was reached before the reserve";
    taken.push_back(std::move(fd));
  }
  auto refused = run(R"(
    return [await attempt('plugin:fs|open', {path: file}),
            await attempt('plugin:tray|new', {options: {tempDirPath: folder + '/tray'}}),
            await attempt('plugin:fs|read_text_file', {path: file})];
  )");
  EXPECT_LT(free_descriptors(), static_cast<long>(platform::descriptor_reserve));
  // What is left is enough for the web engine to start another window.
  run("await S.invoke('plugin:webview|create_webview_window', {options: {label: 'projector'}}); return 0;");
  EXPECT_EQ(harness->eval("return location.href;", "projector"), "quillory://localhost/index.html");
  EXPECT_EQ(run("return await S.invoke('plugin:fs|read_text_file', {path: file});", "projector"), "x");
  EXPECT_LT(free_descriptors(), static_cast<long>(platform::descriptor_reserve));
  const std::string reason = "the host is down to its last open files; close some first";
  EXPECT_EQ(refused, json({{{"error", "failed to open " + file + ": " + reason}},
                           {{"error", "failed to create folder " +
                                          (tmp->path() / "home/Documents/Quillory/tray").string() + ": " + reason}},
                           "x"}));
  taken.clear();
  auto opened = run(R"(
    const rid = await S.invoke('plugin:fs|open', {path: file});
    await S.invoke('plugin:resources|close', {rid});
    return typeof rid;
  )");
  EXPECT_EQ(opened, "number");
}

// Trays and file handles past their bounds are refused; file calls and a
// second window still work.
TEST_F(Descriptors, TraysAndHandlesAPageNeverClosesLeaveTheHostItsOwn) {
  auto result = run(R"(
    let trays = 0, trayRefusal;
    while (!trayRefusal && trays <= 1000) {
      const r = await attempt('plugin:tray|new', {options: {tempDirPath: folder + '/tray-' + trays}});
      if (r.error) trayRefusal = r.error; else ++trays;
    }
    let opened = 0, refusal;
    while (!refusal && opened <= 5000) {
      const r = await attempt('plugin:fs|open', {path: file});
      if (r.error) refusal = r.error; else ++opened;
    }
    await S.invoke('plugin:webview|create_webview_window', {options: {label: 'second'}});
    return {trays, trayRefusal, opened, refusal, read: await attempt('plugin:fs|read_text_file', {path: file})};)");
  EXPECT_EQ(result, json({{"trays", services::max_trays},
                          {"trayRefusal", "too many tray icons (32); remove one first"},
                          {"opened", services::max_open_files},
                          {"refusal", "failed to open " + file + ": too many files are open; close one first"},
                          {"read", "x"}}));
  EXPECT_EQ(harness->eval("return location.href;", "second"), "quillory://localhost/index.html");
}

}  // namespace
}  // namespace quill
