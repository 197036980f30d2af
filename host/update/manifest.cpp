/*
 * Turns an update endpoint's JSON answer into a Manifest and picks this build's download from it.
 * read_manifest checks the fields in a fixed order: version, notes, pub_date, then either the
 * platforms object or the top-level url and signature. It stops at the first problem and gives
 * that problem's message. find_download then looks the build's platform keys up in the result.
 * Absent and null members are treated alike throughout, through member and optional_string.
 */
#include "update/manifest.hpp"

#include "update/http.hpp"

namespace quill::update {
namespace {

using Result = std::expected<void, std::string>;

// A member set to null counts as absent, so "notes": null reads the same as no notes at all.
const json* member(const json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// There are three outcomes: an empty optional when the key is absent or null, an error naming the
// key when it holds any other non-string type, and the string otherwise.
std::expected<std::optional<std::string>, std::string> optional_string(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
  return v->get<std::string>();
}

// An archive address must be absolute.
Result check_url(const std::string& url) {
  if (auto scheme = url_scheme(url); !scheme) return std::unexpected("invalid value for `url`: " + scheme.error());
  return {};
}

// The url and signature of a platform entry or of the manifest itself, which
// word their errors differently: each starts with `where`, and `missing` says
// that a field is absent.
std::expected<Download, std::string> read_download(const json& object, const std::string& where,
                                                   std::string (*missing)(std::string_view field)) {
  // Both fields are checked for presence before the url's form is checked, so a response missing
  // its signature reports that rather than a bad url.
  auto url = optional_string(object, "url");
  if (!url) return std::unexpected(where + url.error());
  if (!*url) return std::unexpected(where + missing("url"));
  auto signature = optional_string(object, "signature");
  if (!signature) return std::unexpected(where + signature.error());
  if (!*signature) return std::unexpected(where + missing("signature"));
  if (auto ok = check_url(**url); !ok) return std::unexpected(where + ok.error());
  return Download{std::move(**url), std::move(**signature)};
}

std::expected<Download, std::string> read_platform_entry(const std::string& key, const json& entry) {
  const std::string where = "invalid platform entry `" + key + "`: ";
  if (!entry.is_object()) return std::unexpected(where + "expected an object");
  // An entry without a url under key "linux-x86_64" reports "invalid platform entry
  // `linux-x86_64`: missing field `url`".
  return read_download(entry, where,
                       [](std::string_view field) { return "missing field `" + std::string(field) + "`"; });
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: the updater response is not a JSON object");
  Manifest m;

  // "name" is read only when "version" is absent or null; a "version" of the wrong type is an
  // error even if "name" would do.
  const json* version = member(value, "version");
  if (!version) version = member(value, "name");
  if (!version) return std::unexpected("missing field `version`");
  if (!version->is_string()) return std::unexpected("invalid type for `version`: expected a string");
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  // Every leading "v" has already been dropped, so "vv1.2.0" is parsed as "1.2.0".
  auto parsed = SemVer::parse(text);
  if (!parsed) return std::unexpected("invalid value for `version`: " + parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // pub_date is optional, but a string that is not RFC 3339 fails the whole manifest.
  if (*pub_date) {
    auto date = parse_rfc3339(**pub_date);
    if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
    m.pub_date = *date;
  }

  // With platforms present, every entry must be valid and the function returns here, so the
  // top-level url and signature are neither read nor required. An empty platforms object gives an
  // engaged, empty list that find_download can never match.
  if (const json* platforms = member(value, "platforms")) {
    if (!platforms->is_object()) return std::unexpected("invalid type for `platforms`: expected an object");
    m.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto download = read_platform_entry(key, entry);
      if (!download) return std::unexpected(download.error());
      m.platforms->emplace_back(key, std::move(*download));
    }
    return m;
  }

  // The manifest itself passes an empty prefix and its own wording, e.g. "the `signature` field
  // was not set on the updater response".
  auto download = read_download(value, "", [](std::string_view field) {
    return "the `" + std::string(field) + "` field was not set on the updater response";
  });
  if (!download) return std::unexpected(download.error());
  m.download = std::move(*download);
  return m;
}

// Both keys are built once, on the first call. On an x86_64 Linux build they are
// "linux-x86_64-app" then "linux-x86_64", and the "-app" key is tried first.
const std::vector<std::string>& platform_keys() {
#if defined(__linux__)
  constexpr std::string_view os = "linux";
#elif defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#elif defined(_WIN32)
  constexpr std::string_view os = "windows";
#else
#error "unknown operating system"
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr std::string_view arch = "i686";
#elif defined(__arm__)
  constexpr std::string_view arch = "armv7";
#else
#error "unknown processor"
#endif
  static const std::vector<std::string> keys = {std::string(os) + "-" + std::string(arch) + "-app",
                                                std::string(os) + "-" + std::string(arch)};
  return keys;
}

std::expected<Download, std::string> find_download(const Manifest& manifest, const std::vector<std::string>& keys,
                                                   const std::optional<std::string>& target) {
  // Without a platforms object the top-level download is returned, and `target` plays no part.
  if (!manifest.platforms) return manifest.download;
  auto lookup = [&](const std::string& key) -> const Download* {
    for (const auto& [k, d] : *manifest.platforms)
      if (k == key) return &d;
    return nullptr;
  };
  // A set target allows no fallback to `keys`, even when one of them is present.
  if (target) {
    if (const Download* d = lookup(*target)) return *d;
    return std::unexpected("the platform `" + *target + "` was not found in the response `platforms` object");
  }
  for (const auto& key : keys)
    if (const Download* d = lookup(key)) return *d;
  // The error lists the keys tried, e.g. ["linux-x86_64-app", "linux-x86_64"]: only later keys get
  // ", " before their quotes, and no keys at all gives "[]".
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return std::unexpected("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace quill::update
