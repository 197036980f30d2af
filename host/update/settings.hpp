#pragma once
// The updater's settings, read from the configuration's "updater" section.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "update/http.hpp"

namespace quill::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, asked in this order
  std::string pubkey;                  // base64 of a minisign public key file
  bool require_signed_version = false;
  bool allow_downgrades = false;
  Transport transport;  // the dangerous* switches
};

// Every switch defaults to off. While the insecure-transport switch is off an
// endpoint other than https fails with "The configured updater endpoint must
// use a secure protocol like `https`."
std::expected<UpdaterSettings, std::string> read_updater_settings(const json& section);

}  // namespace quill::update
