// A manifest nested deeper than the host takes JSON in fails its endpoint
// like any invalid manifest; one at the limit reaches the page whole, and so
// does one of very many names, read in one pass.
#include <gtest/gtest.h>

#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"

namespace quill::update {
namespace {

using services::UpdaterService;
using test::HttpsServer;
using test::Reply;

// A valid manifest with an extra field of `levels` nested arrays.
std::string manifest_nesting(int levels) {
  return R"({"version":"1.6.0","url":"https://u.example/q.tar.gz","signature":"c2ln","extra":)" +
         std::string(levels, '[') + std::string(levels, ']') + "}";
}

struct DeepManifest : ::testing::Test {
  HttpsServer server;

  test::Answer check(std::vector<std::string> endpoints, std::chrono::seconds limit = std::chrono::seconds(30)) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    settings.transport.ca_file = HttpsServer::ca_file();
    UpdaterService updater(std::move(settings), *SemVer::parse("1.5.0"));
    Call call;
    call.command = "check";
    call.args = json::object();
    call.resources = std::make_shared<ResourceTable>();
    return test::answer_of(updater, std::move(call), limit);
  }
};

TEST_F(DeepManifest, FailsItsEndpointAndTheNextIsAsked) {
  server.route("/deep.json", Reply{.body = manifest_nesting(100000)});
  server.route("/m.json", Reply{.body = manifest_nesting(1)});

  EXPECT_EQ(check({server.url("/deep.json")}).error(), "the update manifest nests deeper than 512 levels");
  auto answer = check({server.url("/deep.json"), server.url("/m.json")});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.value()["rawJson"]["extra"], json::array());
}

TEST_F(DeepManifest, AtTheLimitReachesThePageWhole) {
  // The manifest object holds the arrays: 512 levels together, then 513.
  server.route("/limit.json", Reply{.body = manifest_nesting(511)});
  server.route("/over.json", Reply{.body = manifest_nesting(512)});

  auto answer = check({server.url("/limit.json")});
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.value()["rawJson"].dump(), json::parse(manifest_nesting(511)).dump());
  EXPECT_EQ(check({server.url("/over.json")}).error(), "the update manifest nests deeper than 512 levels");
}

TEST_F(DeepManifest, AWideManifestIsCheckedQuickly) {
  // Nearly 1 MiB of distinct three-letter names, then the first one again.
  // Comparing each name with those before it took many seconds of the
  // transfer thread here; the bound is far above one pass over the text.
  constexpr std::string_view letters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto name = [&](int i) { return std::string{letters[i / 3844], letters[i / 62 % 62], letters[i % 62]}; };
  constexpr int names = 110'000;
  std::string body = R"({"version":"1.6.0","url":"https://u.example/q.tar.gz","signature":"c2ln")";
  for (int i = 0; i < names; ++i) body += ",\"" + name(i) + "\":0";
  body += R"(,"version":"1.7.0"})";
  ASSERT_LE(body.size(), std::size_t{1} << 20);
  server.route("/wide.json", Reply{.body = body});

  auto answer = check({server.url("/wide.json")}, std::chrono::seconds(10));
  ASSERT_TRUE(answer.ok) << answer.body.substr(0, 200);
  auto value = parse_json_limited(answer.body);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["version"], "1.7.0");
  const json& raw = (*value)["rawJson"];
  ASSERT_EQ(raw.size(), names + 3u);
  EXPECT_EQ(raw.begin().key(), "version");
  EXPECT_EQ(std::next(raw.begin(), 3).key(), name(0));
  EXPECT_EQ(std::prev(raw.end()).key(), name(names - 1));
}

}  // namespace
}  // namespace quill::update
