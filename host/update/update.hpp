#pragma once
// An update that `check` found, kept under a handle of the calling web view
// until the page downloads and installs it or closes the handle.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/resource_table.hpp"
#include "update/http.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace quill::update {

class Update : public Resource {
 public:
  SemVer current_version;  // the running version
  SemVer version;          // the offered version
  std::string url;         // the archive's address for this platform
  std::string signature;   // base64 of the minisign signature file
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  json raw_json;           // the manifest exactly as received, until metadata()
  RequestOptions request;  // the check's headers, time limit and proxy; the download's defaults

  // The page's view: {rid, currentVersion, version, date, body, rawJson}.
  // Fails with "Failed to format date" when the date can't be written. The
  // manifest only passes through to the page: it is moved into the view, so
  // only the first call carries it.
  std::expected<json, std::string> metadata(std::uint32_t rid);
};

}  // namespace quill::update
