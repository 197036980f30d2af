// A manifest nested deeper than the host takes JSON in fails its endpoint
// like any invalid manifest; one at the limit reaches the page whole.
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

  test::Answer check(std::vector<std::string> endpoints) {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    settings.transport.ca_file = HttpsServer::ca_file();
    UpdaterService updater(std::move(settings), *SemVer::parse("1.5.0"));
    Call call;
    call.command = "check";
    call.args = json::object();
    call.resources = std::make_shared<ResourceTable>();
    return test::answer_of(updater, std::move(call), std::chrono::seconds(30));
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

}  // namespace
}  // namespace quill::update
