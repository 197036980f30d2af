#pragma once
// Limits on what one page call may send, checked before anything is built
// from it: no copy, dump or destruction of a call's arguments then recurses
// deeper than the nesting limit.
#include <gio/gio.h>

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

// Reads a call's whole body, refusing one larger than `limit` bytes and one
// that breaks off with a read error (a cut body must not run as a call).
std::expected<std::string, std::string> read_call_body(GInputStream* stream, std::size_t limit = max_call_body);

// Parses a call's argument text, refusing values nested deeper than the limit.
std::expected<json, std::string> parse_call_arguments(std::string_view text);

}  // namespace quill
