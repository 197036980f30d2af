// The "check" command as the bridge hands it to the updater service.
#include "shell/services/updater_service.hpp"

#include <gtest/gtest.h>

#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "update/update.hpp"

namespace quill::update {
namespace {

using services::UpdaterService;
using test::Answer;
using test::answer_of;
using test::HttpsServer;
using test::Reply;

// Each test gets its own HTTPS server and one resource table shared by every call. Handles that a
// check returns can therefore be looked up afterwards.
struct Fixture : ::testing::Test {
  HttpsServer server;
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();

  // Builds a service for the given endpoints that trusts the test CA and treats 1.5.0 as the
  // current version.
  UpdaterService service(std::vector<std::string> endpoints) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    settings.transport.ca_file = HttpsServer::ca_file();
    return UpdaterService(std::move(settings), *SemVer::parse("1.5.0"));
  }

  // Sends a Call straight to the service with the shared resources and waits up to 30 s for the
  // answer. When the answer is not ok, value() holds the error message.
  Answer call(UpdaterService& updater, json args, std::string command = "check") {
    Call c;
    c.command = command;
    c.args = std::move(args);
    c.resources = resources;
    return answer_of(updater, std::move(c), std::chrono::seconds(30));
  }
};

TEST_F(Fixture, AnswersMetadataAndKeepsTheUpdate) {
  // The extra keys zeta and alpha sit around the expected ones, to show that rawJson keeps unknown
  // keys and their order.
  const std::string manifest =
      R"({"version":"v1.6.0","pub_date":"2024-05-01T12:30:00.000+00:00","notes":"Sleeves","zeta":1,)"
      R"("platforms":{"linux-x86_64":{"url":"https://u.example/q.tar.gz","signature":"c2ln"}},"alpha":[true]})";
  server.route("/m.json", Reply{.body = manifest});
  auto updater = service({server.url("/m.json")});
  // A null target is accepted. The URL and signature come from the platforms entry for
  // linux-x86_64.
  auto answer = call(updater, {{"headers", {{"X-Channel", "beta"}}}, {"timeout", 30000}, {"target", nullptr}});
  ASSERT_TRUE(answer.ok) << answer.value().dump();
  const json& m = answer.value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : m.items()) keys.push_back(k);
  // The answer's keys come in this fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_EQ(m["currentVersion"], "1.5.0");
  EXPECT_EQ(m["version"], "1.6.0");
  // The .000 fraction and the +00:00 offset are written back as a plain Z.
  EXPECT_EQ(m["date"], "2024-05-01T12:30:00Z");
  EXPECT_EQ(m["body"], "Sleeves");
  // The manifest as received, key order included.
  EXPECT_EQ(m["rawJson"].dump(), json::parse(manifest).dump());

  // The rid names an Update kept in the shared table. It holds the download URL, the signature,
  // and the request settings the check was called with.
  auto update = resources->get_as<Update>(m["rid"].get<std::uint32_t>());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->url, "https://u.example/q.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");
  EXPECT_EQ(update->request.headers, (std::vector<Header>{{"X-Channel", "beta"}}));
  EXPECT_EQ(update->request.timeout, std::chrono::milliseconds(30000));
  // No proxy was given, so none is kept.
  EXPECT_FALSE(update->request.proxy);
  EXPECT_EQ(server.requests().at(0).header("X-Channel"), "beta");
}

TEST_F(Fixture, NoUpdateAndFailures) {
  server.route("/same.json", Reply{.body = R"({"version":"1.5.0","url":"https://u.example/a","signature":"s"})"});
  auto updater = service({server.url("/same.json")});
  auto same = call(updater, json::object());
  EXPECT_TRUE(same.ok);
  // With no newer version, the answer is null and no handle is added.
  EXPECT_TRUE(same.value().is_null());
  EXPECT_EQ(resources->size(), 0u);

  // Having no endpoints at all is an error, answered on each call.
  auto nothing = service({});
  auto no_endpoints = call(nothing, json::object());
  EXPECT_FALSE(no_endpoints.ok);
  EXPECT_EQ(no_endpoints.value(), "Updater does not have any endpoints set.");

  // A service built from failed settings answers every call with that stored message.
  UpdaterService broken(std::unexpected("The configured updater endpoint must use a secure protocol like `https`."),
                        SemVer{});
  auto refused = call(broken, json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value(), "The configured updater endpoint must use a secure protocol like `https`.");

  Call unknown;
  unknown.command = "frobnicate";
  // An unknown command is not taken, so handle returns false.
  EXPECT_FALSE(updater.handle(unknown));
}

// Each bad argument is refused before any request leaves, as the zero hits on the route show
// afterwards. The cases cover a header name with a space, CR LF and NUL in a value, a pair without
// a value, and negative or fractional timeouts.
TEST_F(Fixture, InvalidArgumentsFailBeforeAnyRequest) {
  server.route("/m.json", Reply{.body = R"({"version":"1.6.0","url":"https://u.example/a","signature":"s"})"});
  auto updater = service({server.url("/m.json")});
  struct Case {
    json args;
    const char* error;
  } cases[] = {
      {{{"headers", {{"Bad Name", "x"}}}}, "invalid args `headers` for command `check`: invalid HTTP header name"},
      {{{"headers", {{"X-A", "one\r\nX-Injected: two"}}}},
       "invalid args `headers` for command `check`: invalid HTTP header value for `X-A`"},
      {{{"headers", {{"X-A", std::string("a\0b", 3)}}}},
       "invalid args `headers` for command `check`: invalid HTTP header value for `X-A`"},
      {{{"headers", {{"X-A"}}}}, "invalid args `headers` for command `check`: expected a list of [name, value] pairs"},
      {{{"timeout", -5}}, "invalid args `timeout` for command `check`: expected a whole number of milliseconds"},
      {{{"timeout", 1.5}}, "invalid args `timeout` for command `check`: expected a whole number of milliseconds"},
      {{{"target", 3}}, "invalid args `target` for command `check`: "},
  };
  for (const auto& c : cases) {
    auto answer = call(updater, c.args);
    EXPECT_FALSE(answer.ok) << c.args.dump();
    // Only the prefix is fixed, so the target case matches on the argument name alone.
    EXPECT_TRUE(answer.value().get<std::string>().starts_with(c.error)) << answer.value().dump();
  }
  EXPECT_EQ(server.hits("/m.json"), 0u);

  // Headers may also come as an object of name to value.
  auto mapped = call(updater, {{"headers", {{"X-Map", "yes"}}}});
  // A valid header given in the object form reaches the server.
  EXPECT_TRUE(mapped.ok);
  EXPECT_EQ(server.requests().back().header("X-Map"), "yes");
}

}  // namespace
}  // namespace quill::update
