// What the page receives for each kind of request, on the fixture table.
#include "assets/serve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>

#include "config/constants.hpp"
#include "fixture.hpp"

namespace quill::assets {
namespace {

using test::body_text;
using test::fixture_files;
using test::header;

// Serves `uri` from the built-in table with the release policy. A missing answer is recorded as a
// failure and replaced by a default PageAnswer, so the later checks fail rather than crash.
PageAnswer serve(std::string_view uri) {
  auto answer = serve_page_request(embedded_asset_table(), uri, config::release_policy);
  EXPECT_TRUE(answer.has_value()) << uri;
  return answer.value_or(PageAnswer{});
}

// One request row. The expected body is looked up by `file` in the fixtures, so `file` must be a
// real fixture key or `.at` throws.
struct Case {
  std::string uri;
  std::string file;  // fixture key whose bytes are the body
  std::string type;
};

// Every row must answer 200 with the origin header. The rows cover exact keys, the ".html" and
// "/index.html" fallbacks, case-exact matching that falls through to the index page, one trailing
// slash dropped, and percent-escapes decoded. Any URI outside the private origin gets the index
// page.
TEST(ServePageRequest, AnswersEachRequestWithTheRightFileTypeAndHeaders) {
  const std::string o(config::private_origin);
  const std::vector<Case> cases = {
      {o, "/index.html", "text/html"},
      {o + "/", "/index.html", "text/html"},
      {o + "/index.html", "/index.html", "text/html"},
      {o + "/index.html?projector", "/index.html", "text/html"},
      {o + "/index.html#top", "/index.html", "text/html"},
      {o + "/assets/index-Fx4kQ2aB.css", "/assets/index-Fx4kQ2aB.css", "text/css"},
      {o + "/assets/index-Cm3vD1Lq.js", "/assets/index-Cm3vD1Lq.js", "text/javascript"},
      {o + "/assets/pdf.worker-Dq2nW8cZ.js?worker_file&type=module", "/assets/pdf.worker-Dq2nW8cZ.js",
       "text/javascript"},
      {o + "/logo.svg", "/logo.svg", "image/svg+xml"},
      {o + "/icon.png", "/icon.png", "image/png"},
      {o + "/assets/fixture-sans-latin-400-normal-Lk9pR3xY.woff", "/assets/fixture-sans-latin-400-normal-Lk9pR3xY.woff",
       "application/font-woff"},
      {o + "/assets/fixture-sans-latin-400-normal-Qm2sT7vW.woff2",
       "/assets/fixture-sans-latin-400-normal-Qm2sT7vW.woff2", "application/font-woff"},
      // Fallbacks: ".html", then "/index.html", then the index page.
      {o + "/index", "/index.html", "text/html"},
      {o + "/guide", "/guide/index.html", "text/html"},
      {o + "/guide/", "/guide/index.html", "text/html"},
      {o + "/INDEX.HTML", "/index.html", "text/html"},
      {o + "/Icon.png", "/index.html", "text/html"},
      {o + "/assets/", "/index.html", "text/html"},
      {o + "/assets/missing-Zz9.js", "/index.html", "text/html"},
      // One trailing "/" and percent-encoding.
      {o + "/icon.png/", "/icon.png", "image/png"},
      {o + "/assets%2Findex-Fx4kQ2aB.css", "/assets/index-Fx4kQ2aB.css", "text/css"},
      {o + "/%69con.png", "/icon.png", "image/png"},
      {o + "//icon.png", "/icon.png", "image/png"},
      {o + "//", "/index.html", "text/html"},
      {o + "/%FF%FE", "/index.html", "text/html"},
      // Anything outside the private origin asks for the empty path.
      {"index.html?projector", "/index.html", "text/html"},
      {"https://example.com/assets/index-Fx4kQ2aB.css", "/index.html", "text/html"},
      {"quillory://localhost.evil/icon.png", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    PageAnswer answer = serve(c.uri);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(body_text(answer), fixture_files().at(c.file));
    EXPECT_EQ(header(answer, "Content-Type"), c.type);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), std::string(config::private_origin));
    // Only HTML pages carry the policy header. That is why a page has three headers and any other
    // file has two.
    bool html = c.file.ends_with(".html");
    EXPECT_EQ(header(answer, "Content-Security-Policy").has_value(), html);
    EXPECT_EQ(answer.headers.size(), html ? 3u : 2u);
  }
}

// The query string changes nothing the page receives: the body and all headers equal those of the
// plain index request.
TEST(ServePageRequest, ProjectorAddressGetsExactlyTheIndexAnswer) {
  const std::string o(config::private_origin);
  PageAnswer plain = serve(o + "/index.html");
  PageAnswer projector = serve(o + "/index.html?projector");
  EXPECT_EQ(plain.body, projector.body);
  EXPECT_EQ(plain.headers, projector.headers);
}

// The served policy has ten directives, hence nine semicolons. Its script-src is 'self' followed
// by the four fixture scripts' sorted hashes. With script-src removed from both sides, the
// remaining directives must equal the release policy exactly.
TEST(ServePageRequest, PolicyHeaderAddsTheScriptHashesToScriptSrcOnly) {
  PageAnswer answer = serve(std::string(config::private_origin) + "/");
  std::string csp = header(answer, "Content-Security-Policy").value_or("");
  EXPECT_EQ(std::ranges::count(csp, ';'), 9) << csp;

  auto served = test::parse_policy(csp);
  auto release = test::parse_policy(config::release_policy);
  ASSERT_EQ(served.size(), 10u);

  // Hashes are computed from the bytes on disk rather than from the table. This also checks that
  // scripts are stored unchanged.
  std::vector<std::string> hashes;
  for (const auto& [key, bytes] : fixture_files()) {
    if (key.ends_with(".js")) hashes.push_back(test::sha256_source(bytes));
  }
  std::ranges::sort(hashes);
  ASSERT_EQ(hashes.size(), 4u);
  std::vector<std::string> script_src = {"'self'"};
  script_src.insert(script_src.end(), hashes.begin(), hashes.end());
  EXPECT_EQ(served.at("script-src"), script_src);

  served.erase("script-src");
  release.erase("script-src");
  EXPECT_EQ(served, release);
}

// broken.html holds bytes that are not valid UTF-8. The valid sequences stay as they are, and each
// ill-formed part becomes one U+FFFD. The page is still typed as HTML and still gets the policy
// header.
TEST(ServePageRequest, InvalidUtf8InAPageIsReplacedBeforeServing) {
  PageAnswer answer = serve(std::string(config::private_origin) + "/broken.html");
  EXPECT_EQ(body_text(answer),
            "<!DOCTYPE html>\n<p>caf\xC3\xA9 \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end</p>\n");
  EXPECT_EQ(header(answer, "Content-Type"), "text/html");
  EXPECT_TRUE(header(answer, "Content-Security-Policy").has_value());
}

// error_answer needs no table. It gives status 500, the text as body, and still the origin header.
TEST(ServePageRequest, ErrorAnswerNamesTheOriginAndCarriesTheText) {
  PageAnswer answer = error_answer("no index page");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), std::string(config::private_origin));
  EXPECT_EQ(body_text(answer), "no index page");
}

}  // namespace
}  // namespace quill::assets
