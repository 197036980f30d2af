// A page that opens files and never closes them: the host keeps the
// descriptors it needs for itself and its windows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "shell/application.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/webview.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

TEST(Descriptors, HandlesAPageNeverClosesLeaveTheHostItsOwn) {
  // The usual desktop limit, whatever this machine allows.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  test::TempDir tmp;
  test::ScopedEnv home("HOME", (tmp.path() / "home").string());
  auto file = tmp.write("home/Documents/Quillory/f.txt", "x").string();
  test::HarnessOptions options;
  options.services.push_back(std::make_unique<services::FsService>());
  options.services.push_back(std::make_unique<services::WebviewService>());
  options.services.push_back(std::make_unique<services::ResourcesService>());
  test::AppHarness harness(std::move(options));

  auto result = harness.eval("const file = " + json(file).dump() + R"(;
    const S = window.__SHELL__;
    let opened = 0, refusal;
    while (!refusal && opened <= 5000)
      await S.invoke('plugin:fs|open', {path: file}).then(() => ++opened, (e) => { refusal = e; });
    await S.invoke('plugin:webview|create_webview_window', {options: {label: 'projector'}});
    return {opened, refusal};)");
  EXPECT_EQ(result, json({{"opened", services::max_open_files},
                          {"refusal", "failed to open " + file + ": too many files are open; close one first"}}));
  EXPECT_EQ(harness.eval("return location.href;", "projector"), "quillory://localhost/index.html");
}

}  // namespace
}  // namespace quill
