/*
 * Tests the RFC 3339 reader and writer of the update code as a pair. Accepted text is parsed,
 * written back, and compared against a normalized form. Rejected text must fail with one exact
 * reason string. DateTime values the format cannot express must fail to be written. The expected
 * outputs pin the writer's rules: zero offsets become Z, fractions lose trailing zeros and keep at
 * most nine digits, and a local time keeps its own offset instead of being moved to UTC.
 */
#include "update/rfc3339.hpp"

#include <gtest/gtest.h>

namespace quill::update {
namespace {

// Lower-case t and z are read and written back upper-case, and both +00:00 and -00:00 come back as
// Z. A 23:59:60 second comes back as 23:59:59.999999999.
TEST(Rfc3339, ReadsAndWritesAgain) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
      {"2024-05-01t12:30:00z", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00+00:00", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00-00:00", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00+02:00", "2024-05-01T12:30:00+02:00"},
      {"2024-05-01T12:30:00-09:30", "2024-05-01T12:30:00-09:30"},
      {"2024-05-01T12:30:00.000Z", "2024-05-01T12:30:00Z"},
      {"2024-05-01T12:30:00.5Z", "2024-05-01T12:30:00.5Z"},
      {"2024-05-01T12:30:00.250+01:00", "2024-05-01T12:30:00.25+01:00"},
      {"2024-05-01T12:30:00.123456789Z", "2024-05-01T12:30:00.123456789Z"},
      {"2024-05-01T12:30:00.1234567891234Z", "2024-05-01T12:30:00.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.in);
    // The parse error is streamed so that a failing case shows its reason.
    ASSERT_TRUE(parsed) << c.in << ": " << parsed.error();
    auto written = format_rfc3339(*parsed);
    ASSERT_TRUE(written) << c.in;
    EXPECT_EQ(*written, c.out) << c.in;
  }
  auto offset = parse_rfc3339("2024-05-01T12:30:00-09:30");
  ASSERT_TRUE(offset);
  // The offset -09:30 becomes -(9 × 60 + 30) = -570 minutes.
  EXPECT_EQ(offset->offset_minutes, -570);
  EXPECT_EQ(offset->hour, 12);  // local time kept as given
}

// Each reason is compared exactly, so the message text is part of what the parser must keep. Note
// that 12:30:60 is refused here, while the 23:59:60 case above is accepted.
TEST(Rfc3339, RejectsWithReason) {
  struct Case {
    const char* in;
    const char* reason;
  } cases[] = {
      {"", "the 'year' component could not be parsed"},
      {"2024-05-01", "a character literal was not valid"},
      {"2024-05-01 12:30:00Z", "a character literal was not valid"},
      {"2024-05-01T12:30:00", "a character literal was not valid"},
      {"2024-05-01T12:30Z", "a character literal was not valid"},
      {"24-05-01T12:30:00Z", "the 'year' component could not be parsed"},
      {"2024-13-01T12:30:00Z", "the 'month' component is out of range"},
      {"2023-02-29T12:30:00Z", "the 'day' component is out of range"},
      {"2024-04-31T12:30:00Z", "the 'day' component is out of range"},
      {"2024-05-01T24:00:00Z", "the 'hour' component is out of range"},
      {"2024-05-01T12:60:00Z", "the 'minute' component is out of range"},
      {"2024-05-01T12:30:60Z", "the 'second' component is out of range"},
      {"2024-05-01T12:30:00.Z", "the 'subsecond' component could not be parsed"},
      {"2024-05-01T12:30:00+2:00", "the 'offset hour' component could not be parsed"},
      {"2024-05-01T12:30:00+24:00", "the 'offset hour' component is out of range"},
      {"2024-05-01T12:30:00+0200", "a character literal was not valid"},
      {"2024-05-01T12:30:00Zjunk", "unexpected trailing characters"},
      {"yesterday", "the 'year' component could not be parsed"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.in);
    ASSERT_FALSE(parsed) << "accepted: " << c.in;
    EXPECT_EQ(parsed.error(), c.reason) << c.in;
  }
}

// Each value leaves every field but one at its default. Year 10000 needs five digits, 24 * 60 =
// 1440 minutes is a full day of offset, and 1'000'000'000 nanoseconds is one whole second. All of
// them share one generic message.
TEST(Rfc3339, WritingAnInexpressibleValueFails) {
  for (DateTime bad : {DateTime{.year = 10000}, DateTime{.year = -1}, DateTime{.month = 2, .day = 30},
                       DateTime{.offset_minutes = 24 * 60}, DateTime{.nanosecond = 1'000'000'000}}) {
    auto written = format_rfc3339(bad);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Failed to format date");
  }
}

}  // namespace
}  // namespace quill::update
