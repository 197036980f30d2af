// The text steps of serving: UTF-8 repair, percent-decoding, the requested
// path, the answer's type and the policy header.
#include <gtest/gtest.h>

#include "assets/content_type.hpp"
#include "assets/policy_header.hpp"
#include "assets/request_path.hpp"
#include "core/percent_decode.hpp"
#include "core/utf8.hpp"

namespace quill::assets {
namespace {

// UTF-8 encoding of U+FFFD, the replacement character.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

// Valid multibyte text passes through, and so does an embedded NUL. Overlong, surrogate and
// out-of-range forms get one replacement per byte. A cut-off start of a valid sequence gets a
// single replacement, after which the next byte is read afresh.
TEST(ToValidUtf8, ReplacesEachIllFormedSubpartOnce) {
  const std::string r(fffd);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA7\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA7\xB5"},
      {"a\x80"
       "b",
       "a" + r + "b"},                      // lone continuation
      {"a\xC3", "a" + r},                   // cut at the end
      {"\xC0\x80", r + r},                  // overlong NUL
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5z", r + "z"},                   // never a lead byte
      {"\xF0\x9F\xA7z", r + "z"},           // cut four-byte sequence: one replacement
      {"\xE2\x82"
       "\xE2\x82\xAC",
       r + "\xE2\x82\xAC"},  // cut sequence, then a whole one
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out) << in;
}

// Only '%' followed by two hex digits, in either case, decodes; shorter or non-hex runs stay
// literal. In "%%41" the first '%' is kept and "%41" becomes "A". "%00" yields a real NUL byte.
TEST(PercentDecode, DecodesOnlyWholeEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%2Fb", "a/b"}, {"a%2fb", "a/b"}, {"%41%42", "AB"}, {"%zz", "%zz"},
      {"%4", "%4"},     {"%", "%"},       {"%%41", "%A"},   {"%00", std::string("\0", 1)},
      {"100%", "100%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(RequestedPath, FollowsTheAddressSteps) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quillory://localhost", "index.html"},
      {"quillory://localhost/", "index.html"},
      {"quillory://localhost//", ""},  // both "/" dropped: the fallbacks end at "/index.html"
      {"quillory://localhost/index.html?projector", "index.html"},
      {"quillory://localhost/a?b#c", "a"},
      {"quillory://localhost/a#b?c", "a"},
      {"quillory://localhost/assets/", "assets"},
      {"quillory://localhost/assets//", "assets/"},
      {"quillory://localhost/a%2Fb%2F", "a/b/"},  // the "/" is dropped before decoding
      {"quillory://localhost/%E2%82%AC", "\xE2\x82\xAC"},
      {"quillory://localhost/%C3", std::string(fffd)},
      {"http://localhost/icon.png", "index.html"},
      {"QUILLORY://localhost/icon.png", "index.html"},
      {"", "index.html"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(requested_path(in), out) << in;
}

// A ".svg" path wins over any body. Next come body signatures, including HTML opening tags after
// whitespace in any case, but only once the tag is closed. Then exact-case extensions are checked,
// and anything else is text/html. A four-byte PNG prefix already overrides ".css".
TEST(ContentType, SvgPathThenSignatureThenExtension) {
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"logo.svg", "\x89PNG\r\n", "image/svg+xml"},
      {"a.bin", "\x89PNG\r\n\x1a\n", "image/png"},
      {"a.css", "\x89PNG", "image/png"},
      {"photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"anim", "GIF89a...", "image/gif"},
      {"pic", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"f.woff2", std::string("wOF2\0\1\0\0", 8), "application/font-woff"},
      {"f.woff", std::string("wOFF\0\1\0\0", 8), "application/font-woff"},
      {"f.woff", "wOFFOTTO", "application/font-woff"},
      {"f.woff", "wOFFtrue", "text/html"},  // unknown flavour, unknown extension
      {"x.js", "  \n<!doctype HTML>", "text/html"},
      {"x.js", "<html>", "text/html"},
      {"x.js", "<Body class=a>", "text/html"},
      {"x.js", "<htmlx>", "text/javascript"},
      {"x.js", "<!DOCTYPE HTML", "text/javascript"},  // no end of the tag yet
      {"a.css", "body{}", "text/css"},
      {"a.js", "export {}", "text/javascript"},
      {"a.mjs", "export {}", "text/javascript"},
      {"a.JS", "export {}", "text/html"},  // extensions compare exactly
      {"notes.txt", "plain words", "text/html"},
      {"assets", "", "text/html"},
      {"a.b/c", "x", "text/html"},
  };
  for (const Case& c : cases) {
    // Views the test string's bytes as the unsigned span content_type takes.
    auto body = std::span(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size());
    EXPECT_EQ(content_type(c.path, body), c.type) << c.path << " " << c.body;
  }
}

// Each source joins the directive of its kind and goes after the existing sources, with 'self'
// added first when absent. A missing directive is appended at the end. Whitespace is normalised
// and empty directives are dropped, and an empty policy with no sources stays empty.
TEST(PolicyHeader, AddsSourcesAfterSelfAndLeavesTheRestAlone) {
  const HashSource s1{HashKind::script, "'sha256-A='"};
  const HashSource s2{HashKind::script, "'sha256-B='"};
  const HashSource st{HashKind::style, "'sha256-C='"};
  struct Case {
    std::string policy;
    std::vector<HashSource> sources;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"default-src 'self'; script-src 'self'",
       {s1, s2},
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
      {"script-src https://cdn.test", {s1}, "script-src https://cdn.test 'self' 'sha256-A='"},
      {"default-src 'self'",
       {s1, st},
       "default-src 'self'; script-src 'self' 'sha256-A='; style-src 'self' 'sha256-C='"},
      {"style-src 'self' 'unsafe-inline'; script-src 'self'",
       {st},
       "style-src 'self' 'unsafe-inline' 'sha256-C='; script-src 'self'"},
      {"  default-src  'self' ;script-src 'self';  ", {}, "default-src 'self'; script-src 'self'"},
      {"", {s1}, "script-src 'self' 'sha256-A='"},
      {"", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(policy_header(c.policy, c.sources), c.header) << c.policy;
}

}  // namespace
}  // namespace quill::assets
