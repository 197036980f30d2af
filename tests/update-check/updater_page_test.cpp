// "plugin:updater|check" called from the page of the real window.
#include <gtest/gtest.h>

#include "assets/asset_table.hpp"
#include "config/context.hpp"
#include "shell/services/updater_service.hpp"
#include "support/app_harness.hpp"
#include "support/https_server.hpp"

namespace quill {
namespace {

using test::HttpsServer;
using test::Reply;

// Shares one HTTPS server and one app harness across the suite. The harness registers an
// UpdaterService whose current version is 1.5.0.
class UpdaterFromThePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new HttpsServer();
    update::UpdaterSettings settings;
    // The unreachable endpoint comes first, so every check tries it and then falls back to the
    // test server. The failure test depends on this order.
    settings.endpoints = {test::unreachable_url("/latest-quillory.json"), server->url("/latest.json")};
    settings.transport.ca_file = HttpsServer::ca_file();
    test::HarnessOptions options;
    options.services.push_back(
        std::make_unique<services::UpdaterService>(std::move(settings), *update::SemVer::parse("1.5.0")));
    // The harness is built after the service is moved into the options, and it is deleted before
    // the server it calls.
    harness = new test::AppHarness(std::move(options));
  }
  static void TearDownTestSuite() {
    delete harness;
    delete server;
  }
  // Evaluates a script in the page that awaits the invoke bridge for plugin:updater|check, with
  // the args serialized as JSON. It returns the awaited result.
  static json check(const json& args) {
    return harness->eval("return await window.__SHELL__.invoke('plugin:updater|check', " + args.dump() + ")");
  }
  static inline HttpsServer* server = nullptr;
  static inline test::AppHarness* harness = nullptr;
};

TEST_F(UpdaterFromThePage, OffersANewerRelease) {
  // The manifest's v1.6.0 is answered as 1.6.0, while rawJson keeps the text as sent. notes
  // becomes body, and pub_date keeps its +02:00 offset.
  server->route("/latest.json",
                Reply{.body = R"({"version":"v1.6.0","notes":"Sleeve block","pub_date":"2024-05-01T10:00:00+02:00",)"
                              R"("url":"https://u.example/q.tar.gz","signature":"c2ln"})"});
  auto answer = check({{"headers", {{"X-Channel", "stable"}}}});
  ASSERT_TRUE(answer.is_object()) << answer;
  ASSERT_FALSE(answer.contains("error")) << answer;
  EXPECT_TRUE(answer["rid"].is_number_unsigned());
  EXPECT_EQ(answer["currentVersion"], "1.5.0");
  EXPECT_EQ(answer["version"], "1.6.0");
  EXPECT_EQ(answer["date"], "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(answer["body"], "Sleeve block");
  EXPECT_EQ(answer["rawJson"]["version"], "v1.6.0");
  auto sent = server->requests().back();
  // The user agent carries the current version.
  EXPECT_EQ(sent.header("User-Agent"), "quillory-updater/1.5.0");
  EXPECT_EQ(sent.header("X-Channel"), "stable");
}

TEST_F(UpdaterFromThePage, NoUpdateAndFailuresReachThePage) {
  server->route("/latest.json", Reply{.body = R"({"version":"1.5.0","url":"https://u.example/a","signature":"s"})"});
  // A version equal to the current one is answered with null.
  EXPECT_EQ(check(json::object()), json(nullptr));

  server->route("/latest.json", Reply{.status = 500});
  // The first endpoint's connection error is the one remembered.
  auto failed = check(json::object());
  ASSERT_TRUE(failed["error"].is_string()) << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("Failed to connect to 127.0.0.1"), std::string::npos) << failed;

  // The newline makes the header value invalid, and the error names both the argument and the
  // command.
  auto bad_header = check({{"headers", {{"X-A", "a\nb"}}}});
  EXPECT_EQ(bad_header,
            json({{"error", "invalid args `headers` for command `check`: invalid HTTP header value for `X-A`"}}));
}

// The shipped settings read cleanly: both endpoints https, in their order.
TEST(ShippedUpdaterSettings, ReadFromTheContext) {
  // Reads the app config from the embedded assets, as the shipped build does.
  auto context = config::build_app_config(assets::embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  auto settings = update::read_updater_settings(context->config.plugins["updater"]);
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_EQ(settings->endpoints.size(), 2u);
  EXPECT_TRUE(settings->endpoints[0].starts_with("https://"));
  EXPECT_TRUE(settings->endpoints[0].ends_with("/release/latest-quillory.json"));
  EXPECT_TRUE(settings->endpoints[1].ends_with("/release/latest.json"));
  // None of the settings that loosen transport checks or allow downgrades is turned on.
  EXPECT_FALSE(settings->transport.allow_insecure_protocol || settings->transport.accept_invalid_certs ||
               settings->transport.accept_invalid_hostnames || settings->allow_downgrades);
  EXPECT_EQ(settings->pubkey.size(), 152u);
  // The packaged version matches the 1.5.0 that the suite's service is built with.
  EXPECT_EQ(context->package.version.to_string(), "1.5.0");
}

}  // namespace
}  // namespace quill
