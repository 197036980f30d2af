#pragma once
// Answers one request of the private scheme from the embedded asset table.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace quill::assets {

struct PageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// `uri` is the request's whole address; `release_policy` the configured policy.
// An error means no answer could be made; the shell then answers with status 500.
std::expected<PageAnswer, std::string> serve_page_request(const AssetTable& table, std::string_view uri,
                                                          std::string_view release_policy);

// The status 500 answer for an error text.
PageAnswer error_answer(std::string_view error_text);

}  // namespace quill::assets
