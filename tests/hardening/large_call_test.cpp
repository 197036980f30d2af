// A large call is read and parsed off the main thread: while one arrives,
// the window goes on answering; past their bounds, arguments and large calls
// are refused with their messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/application.hpp"
#include "shell/bridge_script.hpp"
#include "shell/call_body.hpp"
#include "shell/services/fs.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Shares one harness, one temporary folder and one HOME override across every test of the suite,
// so files written and large-call counts carried over from one test are seen by the next.
class LargeCallTest : public testing::Test {
 protected:
  // HOME is pointed into the temporary folder and the library folder exists before the harness is
  // built; the file service is the only service added here.
  static void SetUpTestSuite() {
    tmp = new test::TempDir();
    home_env = new test::ScopedEnv("HOME", (tmp->path() / "home").string());
    fs::create_directories(tmp->path() / "home/Documents/Quillory");
    test::HarnessOptions options;
    options.services.push_back(std::make_unique<services::FsService>());
    harness = new test::AppHarness(std::move(options));
  }
  // Deletes in reverse order of creation, so the harness is gone before the HOME override and the
  // temporary folder it used.
  static void TearDownTestSuite() {
    delete harness;
    delete home_env;
    delete tmp;
  }

  // Runs `body` in the page with `S` (the bridge), `lib` (the library folder),
  // `outcome` (a call's answer or failure) and `post` (a bare request) defined.
  static json run(const std::string& body, std::string_view window = "main") {
    auto lib = (tmp->path() / "home/Documents/Quillory").string();
    return harness->eval("const S = window.__SHELL__; const lib = " + json(lib).dump() +
                             "; const callType = " + json(bridge_call_type()).dump() + R"(;
      const outcome = (cmd, args) => S.invoke(cmd, args).then(ok => ({ok}), error => ({error}));
      const post = (cmd, body, query = '') =>
          fetch('ipc://localhost/' + cmd + query, {method: 'POST', body, headers: {'Content-Type': callType}})
              .then(async r => ({status: r.status, body: await r.json()}));
      // JSON text whose parse takes a while: a string of escapes.
      const slowText = n => '{"a":"' + '\\u00e9'.repeat(n / 6) + '"}';
    )" + body,
                         window, std::chrono::seconds(120));
  }
  // The same folder that `lib` names in the page.
  static fs::path library() { return tmp->path() / "home/Documents/Quillory"; }

  // Raw pointers owned by the fixture: set in SetUpTestSuite, deleted in TearDownTestSuite, null
  // outside the suite.
  static inline test::TempDir* tmp = nullptr;
  static inline test::ScopedEnv* home_env = nullptr;
  static inline test::AppHarness* harness = nullptr;
};

TEST_F(LargeCallTest, WhileALargeCallArrivesTheWindowAnswersOthers) {
  struct Case {
    const char* name;
    // A page expression that starts the large call and yields a promise of its outcome.
    const char* big;
  } cases[] = {
      {"128 MB of raw bytes",
       "outcome('plugin:fs|write_file', {path: lib + '/big.bin', contents: new Uint8Array(128e6)})"},
      {"60 MB of JSON arguments", "post('os_version', slowText(60e6))"},
  };
  // Each case reuses the same page script: the large call is started first, then a small
  // os_version call is awaited.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto order = run(std::string(R"(
      const order = [];
      const big = )") +
                     c.big + R"(.then(r => order.push(['big', r]));
      // Sent after the large call, answered before it.
      await S.invoke('os_version');
      order.push('small');
      await big;
      return order;
    )");
    // The order holds exactly 'small' and ['big', outcome]. 'small' first means the small call was
    // answered while the large one was still arriving.
    ASSERT_EQ(order.size(), 2u) << order.dump();
    EXPECT_EQ(order[0], "small") << order.dump();
    EXPECT_EQ(order[1][0], "big");
    // The large call's outcome carries no error key.
    EXPECT_FALSE(order[1][1].contains("error")) << order[1][1].dump();
  }
  // Raw bytes keep their own bound, far above the arguments'.
  EXPECT_EQ(fs::file_size(library() / "big.bin"), 128'000'000u);
  // Removed so later tests start from a library without the 128 MB file.
  fs::remove(library() / "big.bin");
  // Once both large calls have ended, no slot of the process-wide large-call count is still held.
  EXPECT_EQ(LargeCalls::process().in_flight(), 0u);
}

// text(n) is exactly n characters long: 6 for the opening `{"a":"`, n - 8 x's and 2 for the
// closing `"}`. With the bound at 67,108,864, the first post is at the limit and the second is one
// past it.
TEST_F(LargeCallTest, ArgumentsAreBoundedAt64MiB) {
  auto result = run(R"(
    const bound = 64 * 1024 * 1024;
    const text = n => '{"a":"' + 'x'.repeat(n - 8) + '"}';
    return [
      await post('os_version', text(bound)),
      await post('os_version', text(bound + 1)),
      // Beside raw bytes, the arguments in the query.
      await outcome('plugin:fs|write_file', {path: lib + '/q.bin', contents: new Uint8Array(1), pad: 'x'.repeat(bound)}),
      await outcome('plugin:fs|write_file', {path: lib + '/q.bin', contents: new Uint8Array(3), pad: 'x'.repeat(1e6)}),
    ];
  )");
  // The four answers come back in the order they were sent.
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0]["status"], 200);
  const std::string refused = "the call's arguments are larger than 64 MiB";
  EXPECT_EQ(result[1], (json{{"status", 400}, {"body", refused}}));
  // The raw-bytes call carries its arguments in the query. A pad of exactly the bound, plus the
  // path and keys, goes past 64 MiB, so it is refused with the same message.
  EXPECT_EQ(result[2], (json{{"error", refused}}));
  // A 1 MB pad is within the bound, and the write succeeds. The 3-byte file shows that this call
  // wrote and the refused one before it did not.
  EXPECT_EQ(result[3], (json{{"ok", nullptr}}));
  EXPECT_EQ(fs::file_size(library() / "q.bin"), 3u);
}

TEST_F(LargeCallTest, AWindowSendingTooManyLargeCallsAtOnceIsRefused) {
  auto result = run(R"(
    const text = slowText(40e6);
    return await Promise.all([0, 1, 2].map(() => post('os_version', text)));
  )");
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0]["status"], 200);
  EXPECT_EQ(result[1]["status"], 200);
  EXPECT_EQ(result[2], (json{{"status", 400},
                             {"body", "too many large calls at once: 2 from this window are still being received"}}));
}

// Closing a window while its large call is still arriving frees that call's slot and leaves the
// main window served.
TEST_F(LargeCallTest, AWindowClosedWhileItsCallArrivesEndsNothingElse) {
  config::WindowConfig other;
  // A second window, labelled "closing", whose page sends the large call.
  other.label = other.title = "closing";
  other.url = "index.html";
  auto window = harness->app().create_window(other);
  ASSERT_TRUE(window);
  // The post's promise is left on the page's window and not awaited, so run returns while the call
  // is still arriving.
  run("window.pending = post('os_version', slowText(40e6)); return null;", "closing");
  // Waits until the call is counted in flight, so the close below lands in the middle of its
  // arrival.
  ASSERT_TRUE(harness->pump_until([] { return LargeCalls::process().in_flight() == 1; }));
  (*window)->close();
  // Drops the test's own handle on the closed window.
  window->reset();
  EXPECT_TRUE(harness->pump_until([] { return LargeCalls::process().in_flight() == 0; }));
  // The main window still answers a call after the other window's call was cut off.
  EXPECT_TRUE(run("return await outcome('os_version');").contains("ok"));
}

}  // namespace
}  // namespace quill
