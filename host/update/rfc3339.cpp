/*
 * Parses and formats RFC 3339 timestamps. Reader consumes the text from left to right, one
 * fixed-width number or one allowed character at a time. parse_rfc3339 reports syntax errors as it
 * meets them and checks most ranges only after the whole text has been read. format_rfc3339 checks
 * a DateTime's ranges and writes it back out in the same form.
 */
#include "update/rfc3339.hpp"

#include <cstdio>

namespace quill::update {
namespace {

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Exactly `count` digits.
  std::expected<int, std::string> digits(int count, const char* component) {
    // A run that is too short or holds a non-digit consumes nothing and fails with a message
    // naming the component, e.g. "the 'month' component could not be parsed".
    if (text_.size() < static_cast<std::size_t>(count))
      return std::unexpected(std::string("the '") + component + "' component could not be parsed");
    int value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[i];
      if (c < '0' || c > '9')
        return std::unexpected(std::string("the '") + component + "' component could not be parsed");
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  // Takes exactly one character, and only when it is one of `options`; "Tt" accepts either case of
  // the separator.
  bool literal(std::string_view options) {
    if (text_.empty() || options.find(text_.front()) == std::string_view::npos) return false;
    text_.remove_prefix(1);
    return true;
  }

  char peek() const { return text_.empty() ? '\0' : text_.front(); }
  bool at_end() const { return text_.empty(); }

 private:
  std::string_view text_;
};

std::string out_of_range(const char* component) {
  return std::string("the '") + component + "' component is out of range";
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  const std::string bad_literal = "a character literal was not valid";
  Reader in(text);
  DateTime v;
  struct Field {
    int* target;
    int width;
    const char* name;
    std::string_view after;
  };
  const Field fields[] = {{&v.year, 4, "year", "-"}, {&v.month, 2, "month", "-"},   {&v.day, 2, "day", "Tt"},
                          {&v.hour, 2, "hour", ":"}, {&v.minute, 2, "minute", ":"}, {&v.second, 2, "second", ""}};
  // Each field is exactly its width in digits followed by its separator: "-" after the year and
  // month, "T" or "t" after the day, and ":" after the hour and minute. A space in place of "T" is
  // refused.
  for (const auto& f : fields) {
    auto n = in.digits(f.width, f.name);
    if (!n) return std::unexpected(n.error());
    *f.target = *n;
    if (!f.after.empty() && !in.literal(f.after)) return std::unexpected(bad_literal);
  }
  if (in.literal(".")) {
    if (in.peek() < '0' || in.peek() > '9') return std::unexpected("the 'subsecond' component could not be parsed");
    // Digits beyond nanoseconds are dropped.
    std::uint32_t scale = 100'000'000;
    // The first fraction digit is worth 100,000,000 ns, so ".5" gives 500,000,000 and ".123" gives
    // 123,000,000. After nine digits scale reaches 0, so any further digits are still consumed.
    while (in.peek() >= '0' && in.peek() <= '9') {
      v.nanosecond += static_cast<std::uint32_t>(in.peek() - '0') * scale;
      scale /= 10;
      in.literal("0123456789");
    }
  }
  // Without "Z" a numeric offset is required, so "-05:30" gives -330 minutes. An offset hour over
  // 23 or a minute over 59 is refused.
  if (!in.literal("Zz")) {
    char sign = in.peek();
    if (!in.literal("+-")) return std::unexpected(bad_literal);
    auto h = in.digits(2, "offset hour");
    if (!h) return std::unexpected(h.error());
    if (!in.literal(":")) return std::unexpected(bad_literal);
    auto m = in.digits(2, "offset minute");
    if (!m) return std::unexpected(m.error());
    if (*h > 23) return std::unexpected(out_of_range("offset hour"));
    if (*m > 59) return std::unexpected(out_of_range("offset minute"));
    v.offset_minutes = (sign == '-' ? -1 : 1) * (*h * 60 + *m);
  }
  if (!in.at_end()) return std::unexpected("unexpected trailing characters");

  if (v.month < 1 || v.month > 12) return std::unexpected(out_of_range("month"));
  // The day limit depends on the month and the year: day 29 of February passes in 2000 but not in
  // 1900.
  if (v.day < 1 || v.day > days_in_month(v.year, v.month)) return std::unexpected(out_of_range("day"));
  if (v.hour > 23) return std::unexpected(out_of_range("hour"));
  if (v.minute > 59) return std::unexpected(out_of_range("minute"));
  if (v.second == 60) {
    // A leap second is only ever inserted at 23:59:60 UTC; it is kept as the
    // last instant of that minute.
    int utc_minute = ((v.hour * 60 + v.minute - v.offset_minutes) % 1440 + 1440) % 1440;
    // Subtracting the offset gives the UTC minute of the day, wrapped into 0 to 1439. At -05:00,
    // 18:59:60 is local minute 1139, plus 300, giving 1439, which is 23:59 UTC. The hour and
    // minute stay local, and any fraction already read is replaced.
    if (utc_minute != 23 * 60 + 59) return std::unexpected(out_of_range("second"));
    v.second = 59;
    v.nanosecond = 999'999'999;
  } else if (v.second > 59) {
    return std::unexpected(out_of_range("second"));
  }
  return v;
}

std::expected<std::string, std::string> format_rfc3339(const DateTime& v) {
  const std::string failed = "Failed to format date";
  // A field out of range, a year outside 0 to 9999, or an offset of a full day or more all give
  // the same single failure message.
  if (v.year < 0 || v.year > 9999 || v.month < 1 || v.month > 12 || v.day < 1 ||
      v.day > days_in_month(v.year, v.month) || v.hour < 0 || v.hour > 23 || v.minute < 0 || v.minute > 59 ||
      v.second < 0 || v.second > 59 || v.nanosecond > 999'999'999 || v.offset_minutes <= -24 * 60 ||
      v.offset_minutes >= 24 * 60)
    return std::unexpected(failed);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                        v.second);
  std::string out(buf, n);
  if (v.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(v.nanosecond));
    std::string fraction(buf);
    // Trailing zeros are cut from the nine digits: 500,000,000 is written ".5" and 123,450,000 is
    // written ".12345".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  // A zero offset is always written as "Z", so a "+00:00" that was parsed comes back out as "Z".
  if (v.offset_minutes == 0) {
    out += "Z";
  } else {
    int abs = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offset_minutes < 0 ? '-' : '+', abs / 60, abs % 60);
    out += buf;
  }
  return out;
}

}  // namespace quill::update
