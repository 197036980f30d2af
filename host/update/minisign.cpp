/*
 * Reads minisign public keys and signatures and checks an update archive against them with
 * libsodium's Ed25519 verification. The key and the signature each arrive as base64 of a whole
 * minisign text file. decode_base64 unwraps that file, split_lines breaks it into lines, and the
 * payload lines are base64-decoded again into fixed-size arrays. verify_update chains the steps:
 * parse the key, parse the signature, check the archive and global signatures, then compare the
 * signed version with the announced one.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "update/semver.hpp"

namespace quill::update {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view other_key = "The signature was created with a different key than the one provided";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string symbol_error(std::string_view what, std::string_view text, std::size_t offset) {
  return std::string(what) + " " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
         std::to_string(offset) + ".";
}

// Every '\n' ends a line, so a trailing newline yields a final empty line and empty text yields
// one empty line: "a\nb\n" gives "a", "b", "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    // A file saved with Windows line ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A base64 line inside the decoded file: any failure is a shape failure.
template <std::size_t N>
bool decode_exact(std::string_view line, std::array<std::uint8_t, N>& out, std::vector<std::uint8_t>* whole = nullptr) {
  auto bytes = decode_base64(line);
  // A decoded length other than N, like any base64 error, is reported only as false; callers turn
  // it into the encoding error.
  if (!bytes || bytes->size() != N) return false;
  std::memcpy(out.data(), bytes->data(), N);
  if (whole) *whole = std::move(*bytes);
  return true;
}

// The first two payload bytes name the algorithm. 'E' followed by 'd' or 'D' is accepted, and 'D'
// marks a prehashed signature; anything else is unsupported.
bool algorithm_known(std::uint8_t first, std::uint8_t second) {
  return first == 'E' && (second == 'd' || second == 'D');
}

std::string_view without_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

}  // namespace

// The text's shape is checked here before libsodium sees it, so each fault gets its own message: a
// stray character, a length that can't hold whole bytes, wrong padding, or nonzero unused bits.
// Padding is mandatory.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  std::size_t data = 0;
  while (data < text.size() && is_base64_symbol(text[data])) ++data;
  std::size_t end = data;
  while (end < text.size() && text[end] == '=') ++end;
  // Anything after the padding, including a symbol that follows an "=", is reported at its offset:
  // "AAAA!" gives "Invalid symbol 33, offset 4.".
  if (end < text.size()) return std::unexpected(symbol_error("Invalid symbol", text, end));
  if (data % 4 == 1) return std::unexpected(std::string("Invalid input length."));
  // The padding must complete a group of four: 6 symbols need 2 "=", 7 need 1, and 8 need none.
  if (end - data != (4 - data % 4) % 4) return std::unexpected(std::string("Invalid padding"));
  // The bits of the last symbol that fall beyond the data must be zero.
  if (data % 4 != 0) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto value = alphabet.find(text[data - 1]);
    // With 2 symbols in the last group, only 8 of their 12 bits are data, so the low 4 bits of the
    // second symbol must be zero. With 3 symbols, 16 of 18 bits are data, so the low 2 bits must
    // be zero.
    unsigned spare = data % 4 == 2 ? 0x0f : 0x03;
    if (value & spare) return std::unexpected(symbol_error("Invalid last symbol", text, data - 1));
  }
  // Three bytes per full group of four symbols, plus three to spare, covers the decoded length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected(std::string("Invalid padding"));
  out.resize(length);
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()});
  std::array<std::uint8_t, 42> raw{};
  if (lines.size() < 2 || !decode_exact(lines[1], raw)) return std::unexpected(std::string(invalid_encoding));
  if (!algorithm_known(raw[0], raw[1])) return std::unexpected(std::string(unsupported_algorithm));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  auto file = decode_base64(text);
  if (!file) return std::unexpected(file.error());
  auto lines = split_lines({reinterpret_cast<const char*>(file->data()), file->size()});
  std::array<std::uint8_t, 74> raw{};
  MinisignSignature sig;
  if (lines.size() < 4 || !decode_exact(lines[1], raw) || !lines[2].starts_with(trusted_prefix) ||
      !decode_exact(lines[3], sig.global_signature))
    return std::unexpected(std::string(invalid_encoding));
  if (!algorithm_known(raw[0], raw[1])) return std::unexpected(std::string(unsupported_algorithm));
  sig.prehashed = raw[1] == 'D';
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  return sig;
}

std::expected<void, std::string> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                                                  std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return std::unexpected(std::string(verification_failed));
  // Comparing key ids before any cryptography gives a distinct message when the archive was signed
  // with another key.
  if (key.key_id != sig.key_id) return std::unexpected(std::string(other_key));

  int signed_ok;
  // A prehashed archive is hashed with BLAKE2b at the maximum 64-byte digest length, and that
  // digest is what the Ed25519 signature is checked over.
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    // Fed in slices: the length parameter is 64-bit, but keep each call modest.
    constexpr std::size_t slice = 1 << 20;
    for (std::size_t at = 0; at < data.size(); at += slice)
      crypto_generichash_update(&state, data.data() + at, std::min(slice, data.size() - at));
    crypto_generichash_final(&state, digest.data(), digest.size());
    signed_ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    signed_ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (signed_ok != 0) return std::unexpected(std::string(verification_failed));

  // The global signature covers the 64 signature bytes followed by the trusted comment text, so
  // neither can be swapped without this check failing.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return std::unexpected(std::string(verification_failed));
  return {};
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                                      bool require_version) {
  std::string_view signed_version;
  bool found = false;
  std::size_t start = 0;
  // The comment is split at tabs, and the first field that begins with "version:" wins:
  // "timestamp:1\tversion:v1.2.0" gives "v1.2.0".
  while (!found && start <= trusted_comment.size()) {
    auto end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    auto field = trusted_comment.substr(start, end - start);
    if (field.starts_with("version:")) {
      signed_version = field.substr(8);
      found = true;
    }
    start = end + 1;
  }
  if (!found) {
    if (require_version)
      return std::unexpected(std::string("The signature does not name the version it was signed for"));
    return {};
  }

  // Leading "v"s are ignored on both sides, so "v1.2.0" matches "1.2.0". If either side fails to
  // parse, the raw texts must match exactly.
  auto a = SemVer::parse(without_leading_v(signed_version));
  auto b = SemVer::parse(without_leading_v(announced));
  // Equal in every part, build metadata included.
  bool same = a && b ? a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre == b->pre &&
                           a->build == b->build
                     : signed_version == announced;
  if (same) return {};
  return std::unexpected("The update was signed for version " + std::string(signed_version) +
                         " but the update endpoint announced version " + std::string(announced) +
                         ". The endpoint response may have been tampered with to force installing a different "
                         "release.");
}

std::expected<void, std::string> verify_update(std::string_view pubkey, std::string_view signature,
                                               std::span<const std::uint8_t> data, std::string_view announced,
                                               bool require_version) {
  auto key = parse_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto sig = parse_signature(signature);
  if (!sig) return std::unexpected(sig.error());
  // The version is compared only after the global signature has authenticated the trusted comment
  // it comes from.
  if (auto ok = verify_signature(*key, *sig, data); !ok) return ok;
  return check_signed_version(sig->trusted_comment, announced, require_version);
}

}  // namespace quill::update
