// The key and signature readers and the check on arbitrary text. Input: the
// key text, a NUL, the signature text, a NUL, the signed bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto first = input.find('\0');
  std::string_view key = input.substr(0, first);
  std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  auto second = rest.find('\0');
  std::string_view signature = rest.substr(0, second);
  std::string_view signed_bytes = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

  (void)quill::update::decode_base64(input);
  (void)quill::update::parse_public_key(input);
  (void)quill::update::parse_signature(input);
  (void)quill::update::check_signed_version(input, "1.6.0");
  (void)quill::update::verify_update(
      key, signature, std::span(reinterpret_cast<const std::uint8_t*>(signed_bytes.data()), signed_bytes.size()),
      "1.6.0");
  return 0;
}
