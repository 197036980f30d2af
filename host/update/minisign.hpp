#pragma once
// Checking an update archive against a minisign public key.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::update {

// Standard base64 (with padding); failures carry the reader's own reason
// ("Invalid padding", "Invalid symbol 33, offset 4.", ...).
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is base64 of a public key file.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);
// `text` is base64 of a signature file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature.
std::expected<void, std::string> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                  std::span<const std::uint8_t> data);

// The "version:" field of a trusted comment, when it names another version
// than `announced`, fails with the tampering message. A comment without one
// passes unless `require_version`.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                                      bool require_version = false);

// Everything an update needs: key and signature text as configured and
// announced, the archive, and the version the endpoint announced.
std::expected<void, std::string> verify_update(std::string_view pubkey, std::string_view signature,
                                               std::span<const std::uint8_t> data, std::string_view announced,
                                               bool require_version = false);

}  // namespace quill::update
