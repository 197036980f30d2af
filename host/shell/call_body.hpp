#pragma once
// Limits on what one page call may send, checked before anything is built
// from it: no copy, dump or destruction of a call's arguments then recurses
// deeper than the nesting limit.
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace quill {

// Well above the largest pattern file a person keeps.
inline constexpr std::size_t max_call_body = std::size_t{1} << 30;

// Reads the next piece of a body into `buffer`: how many bytes, 0 at the end,
// or why it failed.
using BodyReader = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;

// Reads a call's whole body, refusing one larger than `limit` bytes and one
// that breaks off with a read error (a cut body must not run as a call).
std::expected<std::string, std::string> read_call_body(const BodyReader& read, std::size_t limit = max_call_body);

// Parses a call's argument text, refusing values nested deeper than max_json_nesting.
std::expected<json, std::string> parse_call_arguments(std::string_view text);

}  // namespace quill
