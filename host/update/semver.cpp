/*
 * Parses, prints and orders semantic versions. parse splits the text at the first '+' into build
 * metadata, and the part before it at the first '-' into a pre-release. It reads the three core
 * numbers with parse_number and each identifier list with parse_identifiers. to_string joins the
 * parts back with join. Ordering compares the numbers, then whether a pre-release is present, then
 * the pre-release and build lists identifier by identifier through compare_lists and
 * compare_identifier.
 */
#include "update/semver.hpp"

#include <charconv>

namespace quill::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  // An empty string does not count as numeric, so an empty identifier is never compared by value.
  return !s.empty();
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!all_digits(text)) return std::unexpected("unexpected character in " + std::string(what) + " version number");
  // A lone "0" is accepted, but "01" is refused.
  if (text.size() > 1 && text[0] == '0')
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  // from_chars reports out of range past 18446744073709551615, so "18446744073709551616" fails
  // here.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size())
    return std::unexpected("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Splits a dot-separated list of identifiers and checks each one.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre) {
  const std::string what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  // Each pass takes the text up to the next dot, so "alpha.1" yields {"alpha", "1"}, while "a..b"
  // or a trailing dot produces an empty segment and fails.
  for (;;) {
    auto dot = text.find('.');
    auto ident = text.substr(0, dot);
    if (ident.empty()) return std::unexpected("empty identifier segment in " + what);
    for (char c : ident)
      if (!is_ident_char(c)) return std::unexpected("unexpected character in " + what);
    // Numeric pre-release identifiers carry no leading zeros; build metadata may.
    if (pre && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
      return std::unexpected("invalid leading zero in pre-release identifier");
    out.emplace_back(ident);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

// Numeric identifiers compare by value (any length), then by their text so
// that "01" and "1" in build metadata stay distinct.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Leading zeros are dropped before comparing, so no identifier is converted to a number and any
  // length compares without overflow.
  auto strip = [](std::string_view s) {
    auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  auto va = strip(a), vb = strip(b);
  // After stripping, a longer digit run is the larger value: "100" against "99" is decided by
  // sizes 3 and 2.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  // Values that tie are ordered by their original length: "007" and "7" strip to the same "7", so
  // "7" (length 1) ranks below "007" (length 3).
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // std::string_view compares as unsigned bytes
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When the shared prefix is equal, the longer list ranks higher, so ["alpha"] < ["alpha", "1"],
  // and two empty lists are equal.
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // parse never yields empty identifiers, so checking the text built so far is enough to place
    // each dot.
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  SemVer v;
  // Only the core before '+' is searched for '-', so "1.0.0+build-5" has build metadata and no
  // pre-release.
  auto plus = text.find('+');
  auto core_and_pre = text.substr(0, plus);
  auto dash = core_and_pre.find('-');
  auto core = core_and_pre.substr(0, dash);
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
    if (i == 2 && dot != std::string_view::npos)
      return std::unexpected("unexpected character '.' after patch version number");
    auto number = parse_number(core.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    if (dot != std::string_view::npos) core.remove_prefix(dot + 1);
  }
  if (dash != std::string_view::npos) {
    // A trailing "-" leaves empty text, which fails as an empty identifier segment.
    auto pre = parse_identifiers(core_and_pre.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
  }
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

// Build metadata takes part in this ordering, and operator== is built on it, so "1.0.0+a" and
// "1.0.0+b" compare unequal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace quill::update
