/*
 * Reads the configuration's updater section into UpdaterSettings, checking the type of each key. A
 * missing or null key keeps its default. The switches are read before the endpoints because the
 * endpoint check depends on the insecure-transport switch.
 */
#include "update/settings.hpp"

namespace quill::update {
namespace {

std::expected<bool, std::string> read_switch(const json& section, const char* key) {
  auto it = section.find(key);
  // Both a missing key and an explicit null give false. Any value other than a boolean fails the
  // whole read.
  if (it == section.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a boolean");
  return it->get<bool>();
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(const json& section) {
  if (!section.is_null() && !section.is_object())
    return std::unexpected("invalid type for the updater settings: expected an object");
  // A null section reads as an empty object, so every key below takes its default.
  const json empty = json::object();
  const json& s = section.is_object() ? section : empty;
  UpdaterSettings out;

  struct Switch {
    const char* key;
    bool* target;
  };
  // Each key is written straight into its field through the pointer. The first key with a wrong
  // type stops the read with that key's message.
  const Switch switches[] = {
      {"dangerousInsecureTransportProtocol", &out.transport.allow_insecure_protocol},
      {"dangerousAcceptInvalidCerts", &out.transport.accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", &out.transport.accept_invalid_hostnames},
      {"requireSignedVersion", &out.require_signed_version},
      {"allowDowngrades", &out.allow_downgrades},
  };
  for (const auto& sw : switches) {
    auto value = read_switch(s, sw.key);
    if (!value) return std::unexpected(value.error());
    *sw.target = *value;
  }

  if (auto it = s.find("pubkey"); it != s.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected("invalid type for `pubkey`: expected a string");
    out.pubkey = it->get<std::string>();
  }

  if (auto it = s.find("endpoints"); it != s.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected("invalid type for `endpoints`: expected a list of addresses");
    for (const auto& endpoint : *it) {
      if (!endpoint.is_string()) return std::unexpected("invalid type for `endpoints`: expected a list of addresses");
      const auto& text = endpoint.get_ref<const std::string&>();
      // An error from url_scheme is returned unchanged.
      auto scheme = url_scheme(text);
      if (!scheme) return std::unexpected(scheme.error());
      if (*scheme != "https" && !out.transport.allow_insecure_protocol)
        return std::unexpected("The configured updater endpoint must use a secure protocol like `https`.");
      out.endpoints.push_back(text);
    }
  }
  return out;
}

}  // namespace quill::update
