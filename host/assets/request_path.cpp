/*
 * Normalizes a request address to a file path; e.g. the private origin followed by "/docs/?x=1"
 * gives "docs". An address from another origin leaves the path empty, so it yields "index.html".
 */
#include "assets/request_path.hpp"

#include "config/constants.hpp"
#include "core/percent_decode.hpp"
#include "core/utf8.hpp"

namespace quill::assets {

std::string requested_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path;
  if (uri.starts_with(config::private_origin)) path = uri.substr(config::private_origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace quill::assets
