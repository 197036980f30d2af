// os-release text and the UTF-8 checks of the version answer: any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "platform/os_release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only a PRETTY_NAME value that is valid UTF-8 is trimmed. The result must be no longer than the
  // value and still valid, and __builtin_trap makes the fuzzer record a crash otherwise.
  if (auto value = quill::platform::os_release_value(text, "PRETTY_NAME")) {
    if (quill::valid_utf8(*value)) {
      auto trimmed = quill::trim_unicode_space(*value);
      if (trimmed.size() > value->size() || !quill::valid_utf8(trimmed)) __builtin_trap();
    }
  }
  // The whole input is trimmed too, but only when it is valid UTF-8.
  if (quill::valid_utf8(text)) (void)quill::trim_unicode_space(text);
  return 0;
}
