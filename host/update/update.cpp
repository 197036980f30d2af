/*
 * Builds the page's JSON view of a found update.
 */
#include "update/update.hpp"

namespace quill::update {

std::expected<json, std::string> Update::metadata(std::uint32_t rid) {
  json date_value = nullptr;
  if (date) {
    // The date is formatted before raw_json is moved out, so a formatting failure leaves the
    // manifest in place. A missing date becomes null.
    auto text = format_rfc3339(*date);
    if (!text) return std::unexpected(text.error());
    date_value = *text;
  }
  json out = json::object();
  out["rid"] = rid;
  out["currentVersion"] = current_version.to_string();
  out["version"] = version.to_string();
  out["date"] = std::move(date_value);
  out["body"] = notes ? json(*notes) : json(nullptr);
  out["rawJson"] = std::move(raw_json);
  return out;
}

}  // namespace quill::update
