// The updater's HTTP client as the download uses it: pieces, length, status.
#include "update/http.hpp"

#include <gtest/gtest.h>

#include "support/https_server.hpp"

namespace quill::update {
namespace {

using test::HttpsServer;
using test::Reply;

// Collects what the piece handler sees across one transfer, so the tests can compare every piece's
// view of the length.
struct Received {
  std::vector<std::optional<std::uint64_t>> lengths;  // as seen with each piece
  std::string body;
  long status = 0;
};

// Sends a GET with no extra headers over a transport that trusts the test CA. The handler runs
// once per body piece, records the head's length and status, and appends the bytes. When fail_with
// is set it returns that error after the first piece, which aborts the transfer.
std::expected<ResponseHead, HttpError> fetch(const std::string& url, Received& got,
                                             std::optional<std::string> fail_with = std::nullopt) {
  Transport transport;
  transport.ca_file = HttpsServer::ca_file();
  return http_get(
      url, {}, transport,
      [&](const ResponseHead& head, std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        got.lengths.push_back(head.content_length);
        got.status = head.status;
        got.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        if (fail_with) return std::unexpected(*fail_with);
        return {};
      });
}

// The length is known only from Content-Length; chunked and close-delimited bodies leave it empty.
// A "+5" header is read as 5.
TEST(HttpClient, BodyPiecesAndContentLength) {
  HttpsServer server;
  const std::string big(100'000, 'q');
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"length", Reply{.body = big}, big.size()},
      {"chunked", Reply{.body = big, .framing = Reply::Framing::chunked, .piece_size = 4096}, std::nullopt},
      {"until close", Reply{.body = big, .framing = Reply::Framing::close}, std::nullopt},
      {"plus sign", Reply{.headers = {{"Content-Length", "+5"}}, .body = "hello"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/a", c.reply);
    Received got;
    auto head = fetch(server.url("/a"), got);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(got.body, c.reply.body);
    // A body over 16 KiB is expected in at least two pieces, and a shorter one in at least one.
    EXPECT_GE(got.lengths.size(), c.reply.body.size() > 16 * 1024 ? 2u : 1u);
    // Known with the first piece already, the same for every piece.
    for (const auto& length : got.lengths) EXPECT_EQ(length, c.length);
    EXPECT_EQ(head->content_length, c.length);
  }
}

// An HTTP error status is not a request error: the head comes back with the status, and the caller
// decides what it means.
TEST(HttpClient, StatusesAndStops) {
  HttpsServer server;
  server.route("/gone", Reply{.status = 404, .body = "no such release"});
  server.route("/empty", Reply{.status = 200});
  server.route("/big", Reply{.body = std::string(200'000, 'x')});

  Received missing;
  auto not_found = fetch(server.url("/gone"), missing);
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // 299 has no registered phrase, so the lookup yields nullopt instead of a generic text.
  EXPECT_EQ(reason_phrase(299), std::nullopt);

  Received empty;
  auto nothing = fetch(server.url("/empty"), empty);
  ASSERT_TRUE(nothing);
  // An empty body has a known length of 0, and the handler is never called.
  EXPECT_EQ(nothing->content_length, 0u);
  EXPECT_TRUE(empty.lengths.empty());  // no piece at all

  // The handler's error ends the transfer and is the request's error.
  Received stopped;
  // The handler fails on the first of the 200,000 bytes' pieces, so exactly one piece is seen. The
  // request's error carries the handler's message and the status already received.
  auto aborted = fetch(server.url("/big"), stopped, "disk full");
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().message, "disk full");
  EXPECT_EQ(aborted.error().status, 200);
  EXPECT_EQ(stopped.lengths.size(), 1u);

  Received refused;
  auto unreachable = fetch(test::unreachable_url("/a"), refused);
  ASSERT_FALSE(unreachable);
  // Status 0 marks a failure where no response head arrived.
  EXPECT_EQ(unreachable.error().status, 0);
}

// Names must be non-empty header tokens in ASCII. Values may hold visible text, tabs and bytes
// above 0x7f, but never CR, LF, NUL or DEL.
TEST(HttpClient, HeaderRules) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Ok", "any visible text\tand tabs"}, {"x!#$%&'*+-.^_`|~1", ""}, {"X-Bytes", "\xc3\xa9"}}) {
    EXPECT_TRUE(check_header(name, value)) << name;
  }
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"", "x"},
                                                                                    {"Bad Name", "x"},
                                                                                    {"Bad:Name", "x"},
                                                                                    {"X-A", "a\rb"},
                                                                                    {"X-A", "a\nb"},
                                                                                    {"X-A", std::string("a\0b", 3)},
                                                                                    {"X-A", "a\x7f"},
                                                                                    {"X\xc3\xa9", "x"}}) {
    EXPECT_FALSE(check_header(name, value)) << name;
  }
  // An array of pairs keeps repeated names in order, and an object gives one header per member; a
  // non-string value or a bare string is refused.
  EXPECT_EQ(headers_from_json(json::parse(R"([["A","1"],["A","2"]])")).value(),
            (std::vector<Header>{{"A", "1"}, {"A", "2"}}));
  EXPECT_EQ(headers_from_json(json::parse(R"({"B":"1"})")).value(), (std::vector<Header>{{"B", "1"}}));
  EXPECT_FALSE(headers_from_json(json::parse(R"([["A",1]])")));
  EXPECT_FALSE(headers_from_json(json::parse(R"("A: 1")")));
}

}  // namespace
}  // namespace quill::update
