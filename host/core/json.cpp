#include "core/json.hpp"

namespace quill {
namespace {

struct TooDeep {};

}  // namespace

std::expected<json, JsonReadError> parse_json_limited(std::string_view text) {
  // The callback sees each container before it is built; `depth` counts the
  // containers already open around it.
  auto limit = [](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_json_nesting)
      throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, limit);
  } catch (const TooDeep&) {
    return std::unexpected(JsonReadError{.too_deep = true, .message = {}});
  } catch (const json::exception& e) {
    return std::unexpected(JsonReadError{.too_deep = false, .message = e.what()});
  }
}

}  // namespace quill
