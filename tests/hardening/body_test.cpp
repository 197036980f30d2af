// A call's body is read whole or not at all: too large or broken off, the
// call fails instead of running on part of what the page sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/call_body.hpp"

namespace quill {
namespace {

// Hands out `bytes` in pieces of at most `piece` bytes, then fails with
// `failure` instead of ending when one is given.
BodyReader reader(std::string bytes, std::size_t piece, std::string failure = "") {
  return [bytes = std::move(bytes), piece, failure,
          at = std::size_t{0}](std::span<char> buffer) mutable -> std::expected<std::size_t, std::string> {
    if (at == bytes.size() && !failure.empty()) return std::unexpected(failure);
    auto n = std::min({piece, buffer.size(), bytes.size() - at});
    std::memcpy(buffer.data(), bytes.data() + at, n);
    at += n;
    return n;
  };
}

std::string text(const Body& body) { return std::string(body.begin(), body.end()); }

// Reads a whole body with `bound`: its text, or the refusal.
std::expected<std::string, std::string> read_all(BodyReader read, SizeBound bound = body_bound) {
  Body body;
  auto ended = read_call_body(read, body, bound);
  if (!ended) return std::unexpected(ended.error());
  EXPECT_TRUE(*ended);
  return text(body);
}

TEST(CallBody, IsReadWholeUpToTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t piece;
    std::size_t limit;
    bool read;
  } cases[] = {
      {0, 10, 10, true},
      {10, 10, 10, true},
      {11, 10, 10, false},
      {11, 3, 10, false},
      // Across several reads.
      {200000, 1 << 20, 200000, true},
      {200001, 1 << 20, 200000, false},
      {200000, 4096, 200000, true},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    auto body = read_all(reader(bytes, c.piece), {c.limit, "body is"});
    if (c.read) {
      EXPECT_EQ(body, bytes) << c.size;
    } else {
      EXPECT_EQ(body, std::unexpected("the call's body is larger than " + std::to_string(c.limit) + " bytes"))
          << c.size;
    }
  }
  EXPECT_EQ(read_all(reader("{}", 1)), "{}");
  EXPECT_EQ(read_all(reader("xx", 1), {1, "arguments are"}),
            std::unexpected(std::string("the call's arguments are larger than 1 bytes")));
}

TEST(CallBody, ReadingStopsAtTheSizeAskedAndGoesOnFromThere) {
  std::string bytes(100, 'x');
  auto read = reader(bytes + "yz", 7);
  Body body;
  // The first part as the main thread reads it, then the rest.
  EXPECT_EQ(read_call_body(read, body, body_bound, 20, 8), false);
  EXPECT_GE(body.size(), 20u);
  EXPECT_EQ(read_call_body(read, body, body_bound), true);
  EXPECT_EQ(text(body), bytes + "yz");
  // A body that ends before the stop is whole.
  Body short_body;
  EXPECT_EQ(read_call_body(reader("{}", 64), short_body, body_bound, 20, 8), true);
  EXPECT_EQ(text(short_body), "{}");
}

TEST(CallBody, AReadErrorFailsTheCall) {
  EXPECT_EQ(read_all(reader("{\"a\": 1", 3, "Connection reset")),
            std::unexpected(std::string("the call's body couldn't be read: Connection reset")));
}

Body body_of(std::string_view text) { return Body(text.begin(), text.end()); }

TEST(CallBody, ArgumentsHaveTheirOwnBoundFarBelowTheBytes) {
  // Limit 10: `{"a":"12"}` is exactly 10 bytes.
  const std::string at_bound = R"({"a":"12"})", past = R"({"a":"123"})";
  const std::string refused = "the call's arguments are larger than 10 bytes";
  EXPECT_EQ(call_input(body_of(at_bound), {}, 10)->args, json({{"a", "12"}}));
  EXPECT_EQ(call_input(body_of(past), {}, 10).error(), refused);
  // Beside raw bytes the arguments come from the query; the bytes may be larger.
  auto with_bytes = call_input(body_of(std::string(1000, 'b')), {"data", at_bound}, 10);
  ASSERT_TRUE(with_bytes);
  EXPECT_EQ(with_bytes->args, json({{"a", "12"}}));
  EXPECT_EQ(with_bytes->bytes_key, "data");
  EXPECT_EQ(with_bytes->bytes.size(), 1000u);
  EXPECT_EQ(call_input(body_of("x"), {"data", past}, 10).error(), refused);
  EXPECT_EQ(call_input(body_of("x"), {"data", ""}, 10)->args, json::object());
  // A query too long to hold arguments within the bound is refused before it is read.
  EXPECT_EQ(read_call_query("bytes=data&args=%7B%7D", 10)->args, "{}");
  EXPECT_EQ(read_call_query(std::string(30 + inline_call_size + 1, 'x'), 10).error(), refused);
}

TEST(CallBody, LargeCallsPastTheirCountAreRefusedAtOnce) {
  LargeCalls calls(2, 3);
  auto a = std::make_shared<int>(), b = std::make_shared<int>(), c = std::make_shared<int>();
  auto a1 = calls.take(a), a2 = calls.take(a);
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(calls.take(a).error(), "too many large calls at once: 2 from this window are still being received");
  auto b1 = calls.take(b);
  ASSERT_TRUE(b1);
  EXPECT_EQ(calls.in_flight(), 3u);
  EXPECT_EQ(calls.take(c).error(), "too many large calls at once: 3 are still being received");
  // A call that has arrived gives its place back.
  *a1 = {};
  EXPECT_EQ(calls.in_flight(), 2u);
  EXPECT_TRUE(calls.take(c));
  EXPECT_EQ(calls.in_flight(), 2u);  // the slot taken just now was dropped at once
  auto a3 = calls.take(a);
  EXPECT_TRUE(a3);
}

}  // namespace
}  // namespace quill
