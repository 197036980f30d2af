#pragma once
// The "Content-Type" of a page answer: by ".svg", then the body's signature,
// then the requested path's extension.
#include <cstdint>
#include <span>
#include <string_view>

namespace quill::assets {

std::string_view content_type(std::string_view requested_path, std::span<const std::uint8_t> body);

}  // namespace quill::assets
