#pragma once
// PNG files made at test time, down to their chunks: pictures of any size
// (the largest a few hundred kilobytes) and ones whose pixels don't decode.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

inline void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, crc32(typed.data(), typed.size()));
}

// Rows of black grey pixels, zlib-compressed as they are made: a few hundred
// kilobytes even at the largest size.
inline std::vector<std::uint8_t> black_rows(std::uint32_t width, std::uint32_t height) {
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1);
  const std::vector<std::uint8_t> row(width + 1, 0);  // the filter byte, then the pixels
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool last = y + 1 == height;
    std::size_t at = 0;
    for (int round = 0; round < 100000; ++round) {
      gsize read = 0;
      gsize written = 0;
      auto result =
          g_converter_convert(G_CONVERTER(zlib), row.data() + at, row.size() - at, buffer.data(), buffer.size(),
                              last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
      EXPECT_NE(result, G_CONVERTER_ERROR);
      at += read;
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
      if (result == G_CONVERTER_ERROR || result == G_CONVERTER_FINISHED || (!last && at == row.size())) break;
    }
  }
  g_object_unref(zlib);
  return out;
}

// A grey PNG of the given size. Its image data is black pixels, or, with
// `broken`, bytes the decoder refuses: a header read, the first look at the
// pixels fails.
inline std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height, bool broken = false) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter choice, not interlaced
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", broken ? std::vector<std::uint8_t>(64, 0xab) : black_rows(width, height));
  if (broken) out.back() ^= 0xff;  // the image data's check sum
  put_chunk(out, "IEND", {});
  return out;
}

// The bytes as a script expression giving a Uint8Array.
inline std::string js_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out = "new Uint8Array([";
  for (auto b : bytes) out += std::to_string(b) + ",";
  return out + "])";
}

// The same, sent as base64: a script of a fraction of the size for large pictures.
inline std::string js_base64_bytes(const std::vector<std::uint8_t>& bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string out = "Uint8Array.from(atob('" + std::string(encoded) + "'), c => c.charCodeAt(0))";
  g_free(encoded);
  return out;
}

}  // namespace quill::test
