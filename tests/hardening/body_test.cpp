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
      // Across several reads of the reader's buffer.
      {200000, 1 << 20, 200000, true},
      {200001, 1 << 20, 200000, false},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    auto body = read_call_body(reader(bytes, c.piece), c.limit);
    if (c.read) {
      EXPECT_EQ(body, bytes) << c.size;
    } else {
      EXPECT_EQ(body, std::unexpected("the call's body is larger than " + std::to_string(c.limit) + " bytes"))
          << c.size;
    }
  }
  EXPECT_EQ(read_call_body(reader("{}", 1)), "{}");
  EXPECT_EQ(read_call_body(reader("", 1), std::size_t{1} << 30), "");
  EXPECT_EQ(read_call_body(reader("xx", 1), 1), std::unexpected(std::string("the call's body is larger than 1 bytes")));
}

TEST(CallBody, AReadErrorFailsTheCall) {
  EXPECT_EQ(read_call_body(reader("{\"a\": 1", 3, "Connection reset")),
            std::unexpected(std::string("the call's body couldn't be read: Connection reset")));
}

}  // namespace
}  // namespace quill
