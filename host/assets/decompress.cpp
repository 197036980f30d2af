#include "assets/decompress.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace quill::assets {

namespace {
struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // With an exact hint the whole file lands in one allocation; the extra byte
  // lets the decoder reach the stream's end without asking for more room.
  std::vector<std::uint8_t> out(size_hint > 0 ? size_hint + 1 : std::max<std::size_t>(stream.size() * 4, 1024));
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::size_t written = 0;
  for (;;) {
    std::uint8_t* next_out = out.data() + written;
    std::size_t avail_out = out.size() - written;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      default:  // corrupt, or the input ended before the stream did
        return std::nullopt;
    }
  }
}

}  // namespace quill::assets
