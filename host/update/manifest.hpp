#pragma once
// The update manifest an endpoint answers with, read from its JSON.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace quill::update {

struct Download {
  std::string url;
  std::string signature;
};

struct Manifest {
  SemVer version;  // leading "v"s dropped
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present: the per-platform downloads in the manifest's order (the
  // top-level url and signature are then ignored). Absent: `download` holds them.
  std::optional<std::vector<std::pair<std::string, Download>>> platforms;
  Download download;
};

// Reads a manifest. The error says what is missing or wrong; a manifest is
// only given back with its version and a download for some platform.
std::expected<Manifest, std::string> read_manifest(const json& value);

// The platform keys this build looks up, in order ("linux-x86_64-app", "linux-x86_64").
const std::vector<std::string>& platform_keys();

// The download for this build: the top-level one without `platforms`, else the
// first of `keys` present. `target` set: that key alone.
std::expected<Download, std::string> find_download(const Manifest& manifest, const std::vector<std::string>& keys,
                                                   const std::optional<std::string>& target);

}  // namespace quill::update
