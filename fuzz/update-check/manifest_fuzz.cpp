// The JSON reader, the manifest reader, the version parser and the date
// reader on arbitrary bytes: nothing crashes, and nothing incomplete is
// accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "update/manifest.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

using namespace quill;
using namespace quill::update;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const json* present(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = SemVer::parse(text)) {
    // Strict: what was accepted prints back exactly.
    require(v->to_string() == text);
    require(*v == *v && !(*v < *v));
  }

  if (auto date = parse_rfc3339(text)) {
    auto written = format_rfc3339(*date);
    require(written.has_value());
    auto again = parse_rfc3339(*written);
    require(again.has_value() && *again == *date);
  }

  // The host's one-pass reader builds what the library's own ordered parse
  // builds (order, repeated names), or refuses what that parse refuses or
  // what nests too deep.
  auto limited = parse_json_limited(text);
  const bool library_reads = json::accept(text);
  if (!limited) {
    require(!library_reads || limited.error().too_deep);
    return 0;
  }
  require(library_reads && *limited == json::parse(text));
  const json& value = *limited;
  auto manifest = read_manifest(value);
  if (!manifest) return 0;
  require(value.is_object());
  const json* version = present(value, "version");
  if (!version) version = present(value, "name");
  require(version && version->is_string());
  const json* platforms = present(value, "platforms");
  if (platforms) {
    require(platforms->is_object() && manifest->platforms && manifest->platforms->size() == platforms->size());
    for (const auto& [key, entry] : *manifest->platforms) require(!entry.url.empty());
  } else {
    require(present(value, "url") && present(value, "signature"));
    auto download = find_download(*manifest, platform_keys(), std::nullopt);
    require(download.has_value() && !download->url.empty());
  }
  return 0;
}
