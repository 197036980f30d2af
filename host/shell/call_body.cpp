#include "shell/call_body.hpp"

#include "core/size_text.hpp"

namespace quill {

std::expected<std::string, std::string> read_call_body(const BodyReader& read, std::size_t limit) {
  std::string body;
  char buffer[65536];
  for (;;) {
    auto n = read(buffer);
    if (!n) return std::unexpected("the call's body couldn't be read: " + n.error());
    if (*n == 0) return body;
    if (*n > limit - body.size()) return std::unexpected("the call's body is larger than " + size_text(limit));
    body.append(buffer, *n);
  }
}

std::expected<json, std::string> parse_call_arguments(std::string_view text) {
  auto value = parse_json_limited(text);
  if (value) return std::move(*value);
  if (value.error().too_deep)
    return std::unexpected("the call's arguments nest deeper than " + std::to_string(max_json_nesting) + " levels");
  return std::unexpected(std::string("the call's arguments are not JSON"));
}

}  // namespace quill
