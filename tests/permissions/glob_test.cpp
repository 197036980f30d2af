#include "permissions/glob.hpp"

#include <gtest/gtest.h>

namespace quill::permissions {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool path;  // path mode (dot-names matched) or text mode
  bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.text; }

class GlobMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(GlobMatch, MatchesAsSpecified) {
  const auto& c = GetParam();
  auto glob = Glob::compile(c.pattern);
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_EQ(glob->matches(c.text, c.path ? path_mode(false) : text_mode()), c.expected)
      << c.pattern << " vs " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    testing::Values(
        // "*" stays within one name in path mode, crosses "/" in text mode
        MatchCase{"/a/*.pdf", "/a/x.pdf", true, true}, MatchCase{"/a/*.pdf", "/a/b/x.pdf", true, false},
        MatchCase{"https://x.io/*", "https://x.io/a/b/c", false, true},
        MatchCase{"https://x.io/*", "https://x.io", false, false},
        // "**" spans zero or more whole folders; a trailing "/**" needs one name
        MatchCase{"/a/**/b", "/a/b", true, true}, MatchCase{"/a/**/b", "/a/x/y/b", true, true},
        MatchCase{"/a/**/b", "/a/xb", true, false}, MatchCase{"/a/**", "/a", true, false},
        MatchCase{"/a/**", "/a/x/y", true, true}, MatchCase{"**/c", "a/b/c", true, true},
        // letters: without regard to case in paths, exact in text
        MatchCase{"/Lib/Keys", "/lib/KEYS", true, true}, MatchCase{"https://x.io/*", "HTTPS://x.io/a", false, false},
        MatchCase{"main", "Main", false, false}, MatchCase{"main", "main2", false, false},
        // "?" is one character (a whole UTF-8 sequence), sets and ranges
        MatchCase{"/?", "/\xc3\xa9", true, true}, MatchCase{"/?", "/", true, false},
        MatchCase{"/[a-c]x", "/bx", true, true}, MatchCase{"/[a-c]x", "/dx", true, false},
        MatchCase{"/[!a-c]x", "/dx", true, true}, MatchCase{"/[!a-c]x", "/ax", true, false},
        MatchCase{"/[a-c]", "/B", true, true}, MatchCase{"[]]", "]", false, true}, MatchCase{"/[/]", "//", true, false},
        // with dot-names matched, "*" and "**" cover them
        MatchCase{"/h/*", "/h/.ssh", true, true}, MatchCase{"/h/**", "/h/a/.git/x", true, true}));

TEST(Glob, LeadingDotNeedsALiteralDotWhenAsked) {
  auto literal = path_mode(true);
  struct {
    const char* pattern;
    const char* text;
    bool expected;
  } cases[] = {
      {"/h/*", "/h/.ssh", false},
      {"/h/.*", "/h/.ssh", true},
      {"/h/?ssh", "/h/.ssh", false},
      {"/h/[.]ssh", "/h/.ssh", false},
      {"/h/**/r/*.pdf", "/h/.x/r/a.pdf", false},
      {"/h/**/r/*.pdf", "/h/x/r/.a.pdf", false},
      {"/h/**", "/h/a/.b/c", false},
      {"/h/**/r/*.pdf", "/h/x/r/a.pdf", true},
      {"/h/a*", "/h/a.b", true},
      {"/h/r/*.pdf", "/h/r/.pdf", false},
      {"/h/*?", "/h/.x", false},
      {"/h/**/*.pdf", "/h/x/.pdf", false},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << glob.error();
    EXPECT_EQ(glob->matches(c.text, literal), c.expected) << c.pattern << " vs " << c.text;
  }
}

TEST(Glob, InvalidPatternsFailToCompile) {
  for (const char* bad : {"a**", "**a", "a/**b", "/a/***", "***", "[abc", "[z-a]", "[!", "x/[a-"}) {
    auto glob = Glob::compile(bad);
    ASSERT_FALSE(glob) << bad;
    EXPECT_TRUE(glob.error().starts_with("invalid glob pattern `")) << glob.error();
  }
  for (const char* good : {"**", "a/**", "**/a", "a/**/b", "[a-]", "[]a]", "]", "$HOME/.*"})
    EXPECT_TRUE(Glob::compile(good)) << good;
}

// A folder name taken as it stands into a pattern (the running program's
// place): each special character matches only itself.
TEST(Glob, LiteralSourceMatchesOnlyItsOwnText) {
  struct {
    const char* text;
    const char* other;  // what the same text as a pattern would also match
  } cases[] = {
      {"/d/Quillory*.app", "/d/Quillory copy.app"},
      {"/d/Quillory?.app", "/d/Quillory1.app"},
      {"/d/Quillory [1].app", "/d/Quillory 1.app"},
      {"/d/[!x]", "/d/y"},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(glob_literal(c.text));
    ASSERT_TRUE(glob) << c.text << ": " << glob.error();
    EXPECT_TRUE(glob->matches(c.text, path_mode(false))) << c.text;
    EXPECT_FALSE(glob->matches(c.other, path_mode(false))) << c.text << " vs " << c.other;
  }
}

TEST(Glob, ManyStarsDoNotBlowUp) {
  auto glob = Glob::compile("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(3000, 'a'), text_mode()));
}

}  // namespace
}  // namespace quill::permissions
