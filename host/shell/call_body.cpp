#include "shell/call_body.hpp"

namespace quill {
namespace {

struct TooDeep {};

std::string size_text(std::size_t bytes) {
  constexpr std::size_t gib = std::size_t{1} << 30;
  if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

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
  // The callback sees each container before it is built; `depth` counts the
  // containers already open around it.
  auto limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_argument_nesting)
      throw TooDeep{};
    return true;
  };
  try {
    json value = json::parse(text, limit, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(std::string("the call's arguments are not JSON"));
    return value;
  } catch (const TooDeep&) {
    return std::unexpected("the call's arguments nest deeper than " + std::to_string(max_argument_nesting) + " levels");
  }
}

}  // namespace quill
