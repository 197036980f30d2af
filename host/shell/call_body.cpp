#include "shell/call_body.hpp"

namespace quill {
namespace {

struct TooDeep {};

}  // namespace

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
