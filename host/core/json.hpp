#pragma once
// The host's JSON type. Ordered so that objects keep the order they were
// received or built in (raw manifests, replies).
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quill {
using json = nlohmann::ordered_json;

// Copying or writing out a JSON value recurses once per level: anything the
// host takes in is held to this depth, far beyond any real value and cheap
// on any thread's stack.
inline constexpr int max_json_nesting = 512;

struct JsonReadError {
  bool too_deep = false;  // nested deeper than max_json_nesting
  std::string message;    // the parser's own reason when the text is not JSON
};

// Parses JSON from outside the host (the page, a server, a file), refusing
// values nested deeper than max_json_nesting before they are built.
std::expected<json, JsonReadError> parse_json_limited(std::string_view text);

}  // namespace quill
