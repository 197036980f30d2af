// Nothing a page sends brings the host down: deep or large arguments, loose
// numbers, commands that throw and answers that can't be written as JSON
// each fail one call, and the next call is answered.
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/command_dispatcher.hpp"
#include "core/task_runtime.hpp"
#include "shell/application.hpp"
#include "shell/bridge_script.hpp"
#include "support/app_harness.hpp"

namespace quill {
namespace {

// One app harness is shared by every test in the suite. Its handler puts three test-only commands
// in front of the real dispatcher, so failures can be provoked without touching real commands.
class InputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::HarnessOptions options;
    // Names not matched here fall through to command_dispatcher, and its result is returned.
    options.command_handler = [](Call& call) {
      // Throws on the handling thread itself; the test expects this to become a failed answer for
      // this call only.
      if (call.name == "throw_now") throw std::runtime_error("boom");
      if (call.name == "throw_on_worker") {
        // Throws from the worker instead, and the test expects the same failure text as a throw on
        // the calling thread.
        answer_on_worker(call.responder, []() -> Reply { throw std::runtime_error("boom"); });
        return true;
      }
      if (call.name == "answer_bad_text") {
        // A lone \xe9 byte is not valid UTF-8, so this answer can't be written as JSON and the
        // call fails with a UTF-8 error.
        call.responder->answer(json{{"name", "caf\xe9"}});
        return true;
      }
      return commands::command_dispatcher(call);
    };
    harness = new test::AppHarness(std::move(options));
  }
  static void TearDownTestSuite() { delete harness; }

  // Each call's answer or failure, in order, from the page. `post` sends a
  // bare request with invoke's call type, `send` one with `init` as it is.
  static json outcomes(const std::string& calls) {
    // The calls are pasted into an array literal, so each awaited expression becomes one result
    // element in the order written. callType comes from bridge_call_type, so post sends the same
    // type that invoke sends.
    return harness->eval("const callType = " + json(bridge_call_type()).dump() + R"(;
      const send = async (cmd, init) => {
        const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {method: 'POST', ...init});
        return {status: r.status, body: await r.json()};
      };
      const post = (cmd, body) => send(cmd, {body, headers: {'Content-Type': callType}});
      const nest = n => '['.repeat(n) + ']'.repeat(n);
      const outcome = async (cmd, args) => {
        try { return {ok: await window.__SHELL__.invoke(cmd, args)}; } catch (e) { return {error: e}; }
      };
      return [)" + calls +
                         "];");
  }
  static inline test::AppHarness* harness = nullptr;
};

TEST_F(InputTest, NestingBeyondTheLimitIsRefusedBeforeAnythingIsBuilt) {
  auto result = outcomes(R"(
    await post('os_version', nest(512)),
    await post('os_version', nest(513)),
    await post('os_version', nest(100000)),
    await post('plugin:event|emit', '{"event": "x", "payload": ' + nest(100000) + '}'),
    await post('os_version', '{"a": ' + nest(511) + '}'),
    await post('os_version', '{'),
    await outcome('os_version'),
  )");
  // The limit is 512 levels: nest(512) passes and nest(513) is refused. nest(511) inside an object
  // is 1 + 511 = 512 levels, so it passes.
  const json refused = {{"status", 400}, {"body", "the call's arguments nest deeper than 512 levels"}};
  EXPECT_EQ(result[0]["status"], 200);
  EXPECT_EQ(result[1], refused);
  EXPECT_EQ(result[2], refused);
  EXPECT_EQ(result[3], refused);
  EXPECT_EQ(result[4]["status"], 200);
  // An unclosed object gives a different 400, "not JSON", instead of the depth refusal.
  EXPECT_EQ(result[5], (json{{"status", 400}, {"body", "the call's arguments are not JSON"}}));
  // The final ordinary call still answers, so none of the refusals above left the host unable to
  // serve.
  EXPECT_TRUE(result[6].contains("ok"));
}

TEST_F(InputTest, ThrowingCommandsAndUnwritableAnswersFailOnlyTheirCall) {
  auto result = outcomes(R"(
    await outcome('throw_now'),
    await outcome('throw_on_worker'),
    await outcome('answer_bad_text'),
    await outcome('os_version'),
  )");
  EXPECT_EQ(result[0], (json{{"error", "the command failed: boom"}}));
  EXPECT_EQ(result[1], (json{{"error", "the command failed: boom"}}));
  EXPECT_EQ(result[2], (json{{"error", "the answer is not valid UTF-8 text"}}));
  // os_version answering last shows the three failures stayed confined to their own calls.
  EXPECT_TRUE(result[3].contains("ok"));
}

TEST_F(InputTest, HandlesAndIdsMustBeWholeNumbersInRange) {
  // Each command reads the named number before it looks anything up.
  const std::vector<std::pair<std::string, std::string>> reads = {
      {"plugin:image|size", "rid"},
      {"plugin:event|unlisten", "eventId"},
      {"plugin:__channel__|fetch", "id"},
  };
  for (const auto& [command, key] : reads) {
    SCOPED_TRACE(command);
    // Each command gets a fraction, a negative number and 2^40, and all three get the same
    // refusal. 2^40 is shown as 1099511627776, which is past the 32-bit maximum of 4294967295.
    auto result = outcomes("...await Promise.all([1.7, -1, 2 ** 40].map(v => outcome(" + json(command).dump() +
                           ", {event: 'x', " + json(key).dump() + ": v})))");
    ASSERT_EQ(result.size(), 3u);
    for (const auto& [i, shown] : {std::pair{0, "1.7"}, {1, "-1"}, {2, "1099511627776"}}) {
      // Error texts name the command without its plugin prefix, using only the part after the bar.
      auto short_name = command.substr(command.find('|') + 1);
      EXPECT_EQ(result[i], (json{{"error", "invalid args `" + key + "` for command `" + short_name +
                                               "`: expected a whole number from 0 to 4294967295, found " + shown}}));
    }
  }
}

// WebKit can't hand over a Blob's or a FormData's body (reading one ends the
// process), and a page may set any header on any body: only a request with
// invoke's call type is read. A stream body never leaves the page.
TEST_F(InputTest, BodiesInvokeDoesNotSendAreRefusedUnread) {
  // The first eight requests either lack invoke's call type or carry a Blob, FormData,
  // URLSearchParams or plain string body, and each must be refused. The stream body is rejected by
  // the page's own fetch, so only its error name comes back.
  auto result = outcomes(R"(
    await send('os_version', {body: new Blob(['{}'])}),
    await send('os_version', {body: new Blob(['{}'], {type: 'text/plain'})}),
    await send('os_version', {body: new Blob(['{}']), headers: {'Content-Type': 'text/plain;charset=UTF-8'}}),
    await send('os_version', {body: (() => { const f = new FormData(); f.append('a', 'b'); return f; })()}),
    await send('os_version', {body: (() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()}),
    await send('os_version', {body: new URLSearchParams('a=b')}),
    await send('os_version', {body: '{}'}),
    await send('os_version', {body: new Uint8Array([123, 125]), headers: {'Content-Type': 'text/plain'}}),
    await send('os_version', {body: new ReadableStream({start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); }}),
                              duplex: 'half', headers: {'Content-Type': callType}}).catch(e => e.name),
    await outcome('os_version'),
    // A page that replaces what invoke uses still sends text or bytes.
    await (async () => {
      const saved = [JSON.stringify, Uint8Array, window.fetch];
      JSON.stringify = () => new Blob(['{}']);
      window.Uint8Array = function() { return new Blob(['{}']); };
      let seen = null;
      window.fetch = (url, init) => { seen = init; return saved[2](url, init); };
      Object.defineProperty(Object.prototype, 'mode', {configurable: true, get() { seen = this; }});
      try {
        const answers = [await outcome('os_version'), await outcome('os_version', {a: new saved[1](1)})];
        return {answers, seen};
      } finally {
        [JSON.stringify, window.Uint8Array, window.fetch] = saved;
        delete Object.prototype.mode;
      }
    })(),
  )");
  ASSERT_EQ(result.size(), 11u) << result.dump();
  const json refused = {{"status", 400}, {"body", "the call's body must be text or bytes sent by invoke"}};
  // Indices 0 to 7 are the eight bodies invoke doesn't send, each refused with the same 400.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(result[i], refused) << i;
  EXPECT_EQ(result[8], "NotSupportedError");
  EXPECT_TRUE(result[9].contains("ok")) << result[9].dump();
  // The eleventh element comes from the page that replaced JSON.stringify, Uint8Array and fetch
  // and hooked Object.prototype.mode. Both invokes must still answer.
  const auto& replaced = result[10];
  EXPECT_TRUE(replaced["answers"][0].contains("ok")) << replaced.dump();
  EXPECT_TRUE(replaced["answers"][1].contains("ok")) << replaced.dump();
  // Nothing the page hooked saw the request.
  EXPECT_EQ(replaced["seen"], nullptr);
}

// Without QUILLORY_DEVTOOLS, developer extras are off, and the toggle command succeeds with null
// yet opens nothing.
TEST_F(InputTest, AReleaseBuildHasNoInspector) {
#ifdef QUILLORY_DEVTOOLS
  GTEST_SKIP() << "a development build keeps the inspector";
#endif
  auto* view = harness->app().window("main")->web_view();
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
  auto result = outcomes("await outcome('plugin:webview|internal_toggle_devtools')");
  EXPECT_EQ(result[0], (json{{"ok", nullptr}}));
  // Pumps events for 300 ms with a condition that never holds, giving a late inspector time to
  // appear before the check below.
  harness->pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)), nullptr);
}

}  // namespace
}  // namespace quill
