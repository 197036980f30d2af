// A call's body is read whole or not at all: too large or broken off, the
// call fails instead of running on part of what the page sent.
#include <gtest/gtest.h>

#include <string>

#include "core/handle.hpp"
#include "shell/call_body.hpp"

namespace quill {
namespace {

g_object_ptr<GInputStream> memory_stream(const std::string& bytes) {
  return g_object_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
      g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free));
}

TEST(CallBody, IsReadWholeUpToTheLimit) {
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool read;
  } cases[] = {
      {0, 10, true},
      {10, 10, true},
      {11, 10, false},
      // Across several reads of the reader's buffer.
      {200000, 200000, true},
      {200001, 200000, false},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    auto body = read_call_body(memory_stream(bytes).get(), c.limit);
    if (c.read) {
      EXPECT_EQ(body, bytes) << c.size;
    } else {
      EXPECT_EQ(body, std::unexpected("the call's body is larger than " + std::to_string(c.limit) + " bytes"))
          << c.size;
    }
  }
  EXPECT_EQ(read_call_body(nullptr), "");
  EXPECT_EQ(read_call_body(memory_stream("{}").get()), "{}");
}

TEST(CallBody, AReadErrorFailsTheCall) {
  // Not gzip: the decompressor fails the first read.
  auto raw = memory_stream("this is not compressed data at all");
  auto decompressor = g_object_ptr<GZlibDecompressor>::adopt(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  auto stream =
      g_object_ptr<GInputStream>::adopt(g_converter_input_stream_new(raw.get(), G_CONVERTER(decompressor.get())));
  auto body = read_call_body(stream.get());
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("the call's body couldn't be read: ")) << body.error();
}

}  // namespace
}  // namespace quill
