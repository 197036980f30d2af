#pragma once
// Limits on what one page call may send, checked before anything is built
// from it: no copy, dump or destruction of a call's arguments then recurses
// deeper than the nesting limit.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quill {

// Far beyond any real argument; a JSON value of this depth costs little stack.
inline constexpr int max_argument_nesting = 512;
// Well above the largest pattern file a person keeps.
inline constexpr std::size_t max_call_body = std::size_t{1} << 30;

// Parses a call's argument text, refusing values nested deeper than the limit.
std::expected<json, std::string> parse_call_arguments(std::string_view text);

}  // namespace quill
