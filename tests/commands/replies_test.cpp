/*
 * Tests the reply helpers and the UTF-8 utilities. optional_text turns an optional string into
 * JSON null or one escaped string, and reply turns EmptyResult and TextResult values into a single
 * answer on a RecordingResponder. valid_utf8 and trim_unicode_space are checked against overlong,
 * surrogate, out-of-range and truncated sequences and against Unicode white space.
 */
#include "commands/replies.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "support/calls.hpp"

namespace quill::commands {
namespace {

TEST(Replies, OptionalTextIsNullOrOneEscapedJsonString) {
  struct Case {
    std::optional<std::string> text;
    std::string json;
  } cases[] = {
      {std::nullopt, "null"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"line\nbreak\ttab\x01", R"("line\nbreak\ttab\u0001")"},
      {"Grüße ✂ 𝄞", "\"Grüße ✂ 𝄞\""},
  };
  for (const auto& c : cases) EXPECT_EQ(optional_text(c.text).dump(), c.json) << c.json;
}

TEST(Replies, ResultConversionsAnswerOnce) {
  test::RecordingResponder ok, failed, text, none, text_failed;
  ok.answer(reply(EmptyResult{}));
  // A failed result answers with ok false, and its error text becomes an escaped JSON string body.
  failed.answer(reply(EmptyResult(std::unexpect, "it \"broke\"")));
  text.answer(reply(TextResult(std::optional<std::string>("key"))));
  none.answer(reply(TextResult(std::optional<std::string>())));
  text_failed.answer(reply(TextResult(std::unexpect, "no")));

  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, "null");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, R"("it \"broke\"")");
  EXPECT_EQ(text.body, R"("key")");
  // An empty TextResult is still a success, with a null body, unlike the failure below, which also
  // has a string body.
  EXPECT_EQ(none.body, "null");
  EXPECT_TRUE(none.ok);
  EXPECT_FALSE(text_failed.ok);
  EXPECT_EQ(text_failed.body, R"("no")");
}

TEST(Utf8, ValidityAndUnicodeTrim) {
  EXPECT_TRUE(valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
  for (const char* bad : {"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_FALSE(valid_utf8(bad)) << bad;

  EXPECT_EQ(trim_unicode_space(" \t\n\u00A0\u2003x y\u3000\u2029\r"), "x y");
  EXPECT_EQ(trim_unicode_space("\u200B x"), "\u200B x");  // zero-width space is no white space
  EXPECT_EQ(trim_unicode_space(" \u00A0 "), "");
}

}  // namespace
}  // namespace quill::commands
