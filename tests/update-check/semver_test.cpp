/*
 * Tests SemVer parsing, printing and ordering. Strict forms must print back to exactly the same
 * text, and loose forms must be refused with a non-empty error. A chain of versions must be
 * strictly increasing when checked in both comparison directions. The chain also shows that build
 * metadata takes part in ordering, after the usual precedence rules.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace quill::update {
namespace {

// Parses text that is expected to be valid and records a test failure otherwise. It returns a
// default SemVer in that case so the calling test keeps running.
SemVer v(std::string_view text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(SemVer{});
}

// The largest case is 2^64 - 1, the top of a 64-bit unsigned field. One more than that is refused
// in the next test.
TEST(SemVer, ParsesAndPrintsStrictForms) {
  for (std::string_view text :
       {"0.0.0", "1.5.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+001", "18446744073709551615.0.0"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  auto full = v("1.2.3-rc.1+build.7");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.minor, 2u);
  EXPECT_EQ(full.patch, 3u);
  EXPECT_EQ(full.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "7"}));
}

TEST(SemVer, RejectsLooseForms) {
  for (std::string_view text : {"",          "1",       "1.2",      "1.2.3.4",    "v1.2.3",
                                " 1.2.3",    "1.2.3 ",  "01.2.3",   "1.02.3",     "1.2.03",
                                "1.2.3-",    "1.2.3+",  "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b",
                                "1.2.3-a_b", "1.2.3+é", "-1.2.3",   "1.-2.3",     "18446744073709551616.0.0",
                                "1.2.x",     "1..3"}) {
    auto parsed = SemVer::parse(text);
    EXPECT_FALSE(parsed) << "accepted: " << text;
    if (!parsed) {
      // Guarded so that error() is only read after a failed parse.
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // Each strictly below the next.
  const char* chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",          "1.0.0+2",    "1.0.0+10",     "1.0.0+10.a",
      "1.0.0+a",     "1.0.0+b",       "1.0.1-0",          "1.0.1",      "1.1.0",        "1.9.0",
      "1.10.0",      "2.0.0",         "10.0.0",
  };
  // Compares each neighbouring pair. Numeric build identifiers compare by value (1.0.0+2 <
  // 1.0.0+10), a longer list wins over its prefix (1.0.0+10 < 1.0.0+10.a), and numeric sorts below
  // alphanumeric (1.0.0+10.a < 1.0.0+a).
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
  }
  // Alphanumeric identifiers compare by bytes (upper case below lower case).
  EXPECT_LT(v("1.0.0-Beta"), v("1.0.0-alpha"));
  // Numeric identifiers compare by value whatever their length.
  EXPECT_LT(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000"));
  // Build metadata with leading zeros stays distinct from the same number.
  EXPECT_NE(v("1.0.0+01"), v("1.0.0+1"));
  // Identical text, build metadata included, compares equal.
  EXPECT_EQ(v("1.0.0-rc.1+x"), v("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace quill::update
