// Channel messages from the host reach the page's function in the order sent,
// whether they travel inline or wait as payloads the page fetches.
#include <gtest/gtest.h>

#include <thread>

#include "core/args.hpp"
#include "shell/application.hpp"
#include "support/shared_app.hpp"

namespace quill {
namespace {

using test::AppHarness;

class ChannelTest : public test::SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    test::HarnessOptions options;
    // "stream" sends a mix of small JSON, bytes and large JSON from another thread.
    options.command_handler = [](Call& call) {
      if (call.name != "stream") return false;
      // channel_arg reads the 'channel' argument. When that fails, the error is sent as the
      // answer, and true is returned because the call was still consumed.
      auto channel = channel_arg(call, "channel");
      if (!channel) {
        call.responder->answer(std::unexpected(channel.error()));
        return true;
      }
      // The sends run on a detached thread. The channel and responder are captured by value so
      // they stay alive after the handler returns.
      std::thread([channel = *channel, responder = call.responder] {
        channel->send(1);
        channel->send_bytes({1, 2, 3});
        channel->send("two");
        // 200 KiB of bytes follow the pattern i % 251, so the page can check each byte. For
        // example, byte 251 is 0 again.
        std::vector<std::uint8_t> big(200 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
        channel->send_bytes(std::move(big));
        channel->send(std::string(100 * 1024, 'x'));
        // An empty byte message must still arrive, as an empty array.
        channel->send_bytes({});
        channel->send(json{{"done", true}});
        // The command is answered only after every send, but the page waits for the 'done'
        // message, not for this answer.
        responder->answer(nullptr);
      }).detach();
      return true;
    };
    harness = new AppHarness(std::move(options));
  }
};

TEST_F(ChannelTest, BytesAndLargeMessagesKeepTheirPlaceAmongInlineOnes) {
  auto result = harness->eval(R"(
    const seen = [];
    let finish;
    const finished = new Promise(r => finish = r);
    const id = window.__SHELL__.transformCallback((m) => {
      if (m instanceof Uint8Array) {
        let ok = true;
        for (let i = 0; i < m.length && m.length > 3; ++i) ok = ok && m[i] === i % 251;
        seen.push(m.length > 3 ? {bytes: m.length, pattern: ok} : {bytes: Array.from(m)});
      } else if (typeof m === 'string' && m.length > 100) {
        seen.push({text: m.length});
      } else {
        seen.push(m);
      }
      if (m && m.done) finish();
    });
    await window.__SHELL__.invoke('stream', {channel: '__CHANNEL__:' + id});
    await finished;
    return seen;
  )");
  // The expected list follows the send order exactly. The small byte array is shown literally, the
  // large one only as its length and pattern check, and the long string only as its length.
  json expected = json::array({1,
                               {{"bytes", {1, 2, 3}}},
                               "two",
                               {{"bytes", 200 * 1024}, {"pattern", true}},
                               {{"text", 100 * 1024}},
                               {{"bytes", json::array()}},
                               {{"done", true}}});
  EXPECT_EQ(result, expected);
  // Every payload was fetched, so none is left behind.
  EXPECT_EQ(harness->app().window("main")->resources()->size(), 0u);
}

// An id that names an image resource is not a channel payload: fetch refuses it, and the image
// stays usable afterwards.
TEST_F(ChannelTest, FetchHandsOutStoredPayloadsOnly) {
  auto result = harness->eval(R"(
    const outcome = async (cmd, args) => {
      try { return {ok: await window.__SHELL__.invoke(cmd, args)}; } catch (e) { return {error: e}; }
    };
    const image = await window.__SHELL__.invoke('plugin:image|new',
        {rgba: new Uint8Array(4), width: 1, height: 1});
    return [await outcome('plugin:__channel__|fetch', {id: 4242}),
            await outcome('plugin:__channel__|fetch', {id: image}),
            await outcome('plugin:image|size', {rid: image})];
  )");
  EXPECT_EQ(result[0]["error"], "no channel data with the id 4242");
  // The test matches only the prefix because the message ends with the image's id, which varies.
  EXPECT_TRUE(result[1]["error"].get<std::string>().starts_with("no channel data with the id ")) << result;
  EXPECT_EQ(result[2]["ok"], (json{{"width", 1}, {"height", 1}}));
}

}  // namespace
}  // namespace quill
