// Argument text as a page may send it: any bytes, any depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/call_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = quill::parse_call_arguments(text);
  if (!args) return 0;
  // Accepted values are copied, written and dropped without deep recursion.
  quill::json copy = *args;
  auto written = copy.dump(-1, ' ', false, quill::json::error_handler_t::replace);
  if (written.empty()) __builtin_trap();
  return 0;
}
