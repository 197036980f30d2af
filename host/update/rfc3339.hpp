#pragma once
// RFC 3339 date-times ("2024-05-01T12:30:00.25+02:00"): reading keeps the
// local time and its offset as given; writing gives "Z" for a zero offset and
// a fraction of seconds only when there is one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quill::update {

struct DateTime {
  int year = 1970;  // 0..9999
  int month = 1;    // 1..12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The error is the reason only, e.g. "the 'month' component is out of range".
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// Fails with "Failed to format date" for a value RFC 3339 can't express.
std::expected<std::string, std::string> format_rfc3339(const DateTime& value);

}  // namespace quill::update
