/*
 * Answers a private-scheme request. The path is normalized, and find_file tries candidate keys in
 * order. HTML answers are re-encoded as valid UTF-8 and get a policy header built from the page's
 * hash sources. Every answer, including error_answer's, carries the private origin as its allowed
 * origin.
 */
#include "assets/serve.hpp"

#include <array>

#include "assets/content_type.hpp"
#include "assets/policy_header.hpp"
#include "assets/request_path.hpp"
#include "config/constants.hpp"
#include "core/utf8.hpp"

namespace quill::assets {

namespace {
constexpr std::string_view index_key = "/index.html";

std::string key_of(std::string_view text) {
  return text.starts_with('/') ? std::string(text) : "/" + std::string(text);
}

struct Found {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// The requested path, then with ".html", then with "/index.html", then the
// index page: the first that exists and decompresses.
std::optional<Found> find_file(const AssetTable& table, std::string_view path) {
  // E.g. the path "docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; a
  // key that is present but fails to decompress falls through to the next.
  std::array<std::string, 4> keys = {key_of(path), key_of(std::string(path) + ".html"),
                                     key_of(std::string(path) + "/index.html"), std::string(index_key)};
  for (std::string& key : keys) {
    if (auto bytes = lookup_asset(table, key)) return Found{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}
}  // namespace

std::expected<PageAnswer, std::string> serve_page_request(const AssetTable& table, std::string_view uri,
                                                          std::string_view release_policy) {
  std::string path = requested_path(uri);
  std::optional<Found> found = find_file(table, path);
  if (!found) return std::unexpected("the embedded assets have no index page");

  PageAnswer answer;
  std::string policy;
  // HTML is judged by the key found, not the requested path, so "docs" resolved to "/docs.html"
  // still gets a policy.
  bool html = found->key.ends_with(".html");
  if (html) {
    std::string text = to_valid_utf8({reinterpret_cast<const char*>(found->bytes.data()), found->bytes.size()});
    answer.body.assign(text.begin(), text.end());
    policy = policy_header(release_policy, page_hash_sources(table, found->key));
  } else {
    answer.body = std::move(found->bytes);
  }

  answer.status = 200;
  answer.headers.emplace_back("Access-Control-Allow-Origin", config::private_origin);
  // The type comes from the requested path and the final body; e.g. "docs" has no extension, so it
  // falls back to text/html unless the body's signature says otherwise.
  answer.headers.emplace_back("Content-Type", content_type(path, answer.body));
  if (html) answer.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return answer;
}

PageAnswer error_answer(std::string_view error_text) {
  PageAnswer answer;
  answer.status = 500;
  // This answer carries no Content-Type header.
  answer.headers.emplace_back("Access-Control-Allow-Origin", config::private_origin);
  answer.body.assign(error_text.begin(), error_text.end());
  return answer;
}

}  // namespace quill::assets
