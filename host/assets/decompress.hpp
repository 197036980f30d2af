#pragma once
// One brotli stream decompressed into one new buffer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quill::assets {

// Nothing when the stream is corrupt, ends early or has bytes after its end.
// `size_hint` is the expected length (0: unknown); a wrong hint costs only time.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t size_hint = 0);

}  // namespace quill::assets
