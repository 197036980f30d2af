// The update check against real HTTPS servers on 127.0.0.1.
#include "update/check.hpp"

#include <gtest/gtest.h>

#include "support/https_server.hpp"

namespace quill::update {
namespace {

using test::HttpsServer;
using test::Reply;

// Every check in this file compares against this running version, and the User-Agent expected
// further down carries it too; the dereference relies on the literal parsing.
const SemVer running = *SemVer::parse("1.5.0");

// Keeps the endpoints in the order given, which is the order the check tries them, and points the
// transport at the test CA file so the local servers' certificates verify.
UpdaterSettings settings_for(std::vector<std::string> endpoints) {
  UpdaterSettings s;
  s.endpoints = std::move(endpoints);
  s.transport.ca_file = HttpsServer::ca_file();
  return s;
}

// The signature stays fixed so tests can check that it passes through to the offered update
// unchanged.
std::string manifest(std::string_view version, std::string_view url = "https://u.example/q.tar.gz") {
  return json{{"version", version}, {"url", url}, {"signature", "c2ln"}}.dump();
}

// The status is left at Reply's default, which the HTTP client tests see as 200.
Reply json_reply(std::string body) {
  return Reply{.headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// An answer whose announced body never comes: the connection closes first.
Reply cut_off(int status) { return Reply{.status = status, .headers = {{"Content-Length", "100"}}}; }

// Tests on this fixture can re-route the same path on `first` between checks, and the next check
// gets the new reply.
class UpdateCheck : public ::testing::Test {
 protected:
  HttpsServer first, second;
};

// The check's result has two layers: the outer one is success or an error message, the inner one
// is whether an update is offered. The unreachable first endpoint only moves the check on to the
// second one.
TEST_F(UpdateCheck, UnreachableFirstThenNewerManifest) {
  second.route("/latest.json", json_reply(manifest("1.6.0", "https://u.example/second.tar.gz")));
  auto update =
      check_for_update(settings_for({test::unreachable_url("/latest.json"), second.url("/latest.json")}), running, {});
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->version.to_string(), "1.6.0");
  EXPECT_EQ((*update)->url, "https://u.example/second.tar.gz");
  EXPECT_EQ((*update)->signature, "c2ln");
}

// Each row serves two endpoints and checks three things: the overall error or offer, which
// endpoint's failure is reported, and whether the second endpoint was asked at all.
TEST_F(UpdateCheck, EndpointOutcomes) {
  const std::string valid = manifest("1.6.0");
  // 2 << 20 is 2,097,152 note characters, which pushes the body over the 1 MiB manifest limit that
  // the last two rows expect.
  const std::string huge = json{
      {"version", "1.6.0"},
      {"notes", std::string(2 << 20, 'n')},
      {"url", "https://u.example/q.tar.gz"},
      {"signature", "c2ln"}}.dump();
  struct Case {
    const char* name;
    std::optional<Reply> one;  // the first endpoint's answer (an unrouted path answers 404); none: unreachable
    std::optional<Reply> two;  // none: the second endpoint can't be reached
    std::string error;         // "" when the check succeeds
    // Checked only when the row expects success.
    bool offered = false;
    // Checked only when the row routes a second server; false means the first answer ended the
    // check.
    bool second_asked = true;
  } cases[] = {
      {"404 then unreachable", Reply{.status = 404}, std::nullopt, "Failed to connect to 127.0.0.1"},
      {"500 twice", Reply{.status = 500}, Reply{.status = 500}, "Could not fetch a valid release JSON from the remote"},
      {"204 stops", Reply{.status = 204}, json_reply(valid), "", false, false},
      {"HTML stops at once", Reply{.body = "<html><body>Welcome</body></html>"}, json_reply(valid),
       "[json.exception.parse_error.101]", false, false},
      {"no version, next is used", json_reply(R"({"notes":"x","url":"https://u.example/a","signature":"s"})"),
       json_reply(valid), "", true},
      {"invalid manifest error stays after a 500", json_reply(R"({"url":"https://u.example/a","signature":"s"})"),
       Reply{.status = 500}, "missing field `version`"},
      {"redirect status counts as failure", Reply{.status = 302}, json_reply(valid), "", true},
      {"manifest without Content-Length", Reply{.body = valid, .framing = Reply::Framing::close}, std::nullopt, "",
       true, false},
      {"chunked manifest", Reply{.body = valid, .framing = Reply::Framing::chunked, .piece_size = 7}, std::nullopt, "",
       true, false},
      {"unreachable, then a cut-off 500", std::nullopt, cut_off(500), "Failed to connect to 127.0.0.1"},
      {"404, then a redirect to nowhere", Reply{.status = 404},
       Reply{.status = 302, .headers = {{"Location", test::unreachable_url("/m.json")}}},
       "Failed to connect to 127.0.0.1"},
      {"no version, then a cut-off 404", json_reply(R"({"url":"https://u.example/a","signature":"s"})"), cut_off(404),
       "missing field `version`"},
      {"2 MiB manifest, next is used", json_reply(huge), json_reply(valid), "", true},
      {"2 MiB manifest error stays after a 500", json_reply(huge), Reply{.status = 500},
       "the update manifest is larger than 1 MiB"},
  };
  // Each row gets fresh servers, so the hit counts below count only that row's requests.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer one, two;
    // Without a routed reply, the endpoint is a URL that nothing answers, so the check sees a
    // connection failure there.
    std::string first_url = test::unreachable_url("/m.json");
    if (c.one) {
      one.route("/m.json", *c.one);
      first_url = one.url("/m.json");
    }
    std::string second_url = test::unreachable_url("/m.json");
    if (c.two) {
      two.route("/m.json", *c.two);
      second_url = two.url("/m.json");
    }
    // The endpoints are always passed in the order first, then second.
    auto update = check_for_update(settings_for({first_url, second_url}), running, {});
    // Messages are matched as substrings because the transport's wording around them can carry
    // more text.
    if (!c.error.empty()) {
      ASSERT_FALSE(update);
      EXPECT_NE(update.error().find(c.error), std::string::npos) << update.error();
    } else {
      ASSERT_TRUE(update) << update.error();
      EXPECT_EQ(static_cast<bool>(*update), c.offered);
    }
    // Exactly one hit: an endpoint is asked once per check and is not retried.
    if (c.one) {
      EXPECT_EQ(one.hits("/m.json"), 1u);
    }
    if (c.two) {
      // For example, "204 stops" expects 0 here because the first endpoint's empty answer ends the
      // check.
      EXPECT_EQ(two.hits("/m.json"), c.second_asked ? 1u : 0u);
    }
  }
}

// As the rows show, a leading "v" is accepted, a pre-release of the running version counts as
// older, a pre-release of a later patch counts as newer, and build metadata alone makes
// 1.5.0+build.2 count as newer than 1.5.0.
TEST_F(UpdateCheck, OnlyANewerVersionIsOffered) {
  struct Case {
    const char* manifest_version;
    std::optional<std::string> offered;
  } cases[] = {
      {"v1.6.0", "1.6.0"},
      {"1.5.0", std::nullopt},
      {"1.4.9", std::nullopt},
      {"1.5.0-beta.1", std::nullopt},
      {"1.5.1-beta.1", "1.5.1-beta.1"},
      {"1.5.0+build.2", "1.5.0+build.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest_version);
    // This replaces the previous row's reply on the same path.
    first.route("/m.json", json_reply(manifest(c.manifest_version)));
    auto update = check_for_update(settings_for({first.url("/m.json")}), running, {});
    ASSERT_TRUE(update) << update.error();
    // Turns the nested result into an optional version string, so a case where nothing is offered
    // compares equal to nullopt.
    EXPECT_EQ(*update ? std::optional((*update)->version.to_string()) : std::nullopt, c.offered);
  }
  // With downgrades allowed any other version is offered, the same one is not.
  auto settings = settings_for({first.url("/m.json")});
  // Lower versions become acceptable, but an equal version is still not offered, as the last check
  // shows.
  settings.allow_downgrades = true;
  first.route("/m.json", json_reply(manifest("1.4.9")));
  auto lower = check_for_update(settings, running, {});
  ASSERT_TRUE(lower && *lower);
  EXPECT_EQ((*lower)->version.to_string(), "1.4.9");
  first.route("/m.json", json_reply(manifest("1.5.0")));
  auto same = check_for_update(settings, running, {});
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

// The manifest's platform entries override its top-level url and signature.
TEST_F(UpdateCheck, PlatformDownloadAndMessages) {
  first.route("/m.json", json_reply(R"({"version":"1.6.0","url":"https://u.example/top","signature":"top",
      "platforms":{"linux-x86_64":{"url":"https://u.example/plain","signature":"p"},
                   "linux-x86_64-app":{"url":"https://u.example/app","signature":"a"}}})"));
  auto settings = settings_for({first.url("/m.json")});
  // With no target given, the "-app" key is tried before the plain one, so the app entry is
  // chosen.
  auto update = check_for_update(settings, running, {});
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->url, "https://u.example/app");
  EXPECT_EQ((*update)->signature, "a");

  // A given target is looked up on its own and picks the plain entry.
  auto targeted = check_for_update(settings, running, {.target = "linux-x86_64"});
  ASSERT_TRUE(targeted && *targeted);
  EXPECT_EQ((*targeted)->url, "https://u.example/plain");

  // An unknown target fails the whole check instead of falling back to the top-level download.
  auto unknown = check_for_update(settings, running, {.target = "darwin-aarch64"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "the platform `darwin-aarch64` was not found in the response `platforms` object");

  // This manifest has only a darwin entry and no top-level download, so the default key list finds
  // nothing.
  first.route(
      "/m.json",
      json_reply(
          R"({"version":"1.6.0","platforms":{"darwin-aarch64":{"url":"https://u.example/m","signature":"m"}}})"));
  auto missing = check_for_update(settings, running, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  // No newer version: the platforms are never looked at.
  first.route("/m.json", json_reply(R"({"version":"1.5.0","platforms":{}})"));
  // A version that is not newer yields success with no offer, even though the platforms object is
  // empty.
  auto none = check_for_update(settings, running, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The server records every request in arrival order, so index 0 and 1 are the two checks below.
TEST_F(UpdateCheck, RequestHeadersAsSent) {
  first.route("/m.json", json_reply(manifest("1.6.0")));
  auto settings = settings_for({first.url("/m.json")});
  // A header with an empty value is still sent once, as the count check below shows.
  ASSERT_TRUE(check_for_update(settings, running, {.request = {.headers = {{"X-Channel", "beta"}, {"X-Empty", ""}}}}));
  ASSERT_TRUE(check_for_update(settings, running, {.request = {.headers = {{"accept", "application/vnd.q+json"}}}}));
  auto requests = first.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The agent string ends with the running version.
  EXPECT_EQ(requests[0].header("User-Agent"), "quillory-updater/1.5.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("X-Channel"), "beta");
  EXPECT_EQ(requests[0].count("X-Empty"), 1u);
  // The page's own Accept header replaces the default.
  EXPECT_EQ(requests[1].count("Accept"), 1u);
  EXPECT_EQ(requests[1].header("Accept"), "application/vnd.q+json");
}

// The 200 ms request timeout is far below the server's 1500 ms delay, so the first check must fail
// with a timeout message.
TEST_F(UpdateCheck, TimeoutAndProxyApply) {
  first.route("/slow.json", Reply{.body = manifest("1.6.0"), .delay = std::chrono::milliseconds(1500)});
  auto settings = settings_for({first.url("/slow.json")});
  auto slow = check_for_update(settings, running, {.request = {.timeout = std::chrono::milliseconds(200)}});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

  first.route("/m.json", json_reply(manifest("1.6.0")));
  // The proxy is a port nothing listens on, so the check fails, and zero hits on the server show
  // that the request went only through the proxy.
  auto proxied =
      check_for_update(settings_for({first.url("/m.json")}), running,
                       {.request = {.proxy = "http://127.0.0.1:" + std::to_string(test::unreachable_port())}});
  ASSERT_FALSE(proxied);
  EXPECT_EQ(first.hits("/m.json"), 0u);
}

TEST(UpdateCheckTransport, CertificateAndHostnameChecks) {
  HttpsServer trusted;
  HttpsServer wrong_name({.subject_alt_name = "DNS:updates.invalid"});
  for (auto* server : {&trusted, &wrong_name}) server->route("/m.json", json_reply(manifest("1.6.0")));

  UpdaterSettings system_store;  // the system's trust store knows nothing of the test CA
  system_store.endpoints = {trusted.url("/m.json")};
  auto untrusted = check_for_update(system_store, running, {});
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  // Skipping certificate verification lets the same request succeed against the system store.
  system_store.transport.accept_invalid_certs = true;
  EXPECT_TRUE(check_for_update(system_store, running, {}));

  // The test CA is trusted here, so the failure comes from the hostname, and the error names the
  // host that was asked for.
  auto settings = settings_for({wrong_name.url("/m.json")});
  auto mismatch = check_for_update(settings, running, {});
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().find("127.0.0.1"), std::string::npos) << mismatch.error();
  settings.transport.accept_invalid_hostnames = true;
  EXPECT_TRUE(check_for_update(settings, running, {}));
}

TEST(UpdateCheckTransport, PlainHttpOnlyWithTheInsecureSwitch) {
  HttpsServer plain({.tls = false});
  plain.route("/m.json", json_reply(manifest("1.6.0")));
  HttpsServer secure;
  secure.route("/redirect.json", Reply{.status = 302, .headers = {{"Location", plain.url("/m.json")}}});

  // The section has the same shape as the updater settings JSON that read_updater_settings parses.
  json section = {{"endpoints", {plain.url("/m.json")}}};
  auto refused = read_updater_settings(section);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.");

  // The switch is read at settings time; this is what lets the plain http endpoint through.
  section["dangerousInsecureTransportProtocol"] = true;
  auto insecure = read_updater_settings(section);
  ASSERT_TRUE(insecure) << insecure.error();
  auto update = check_for_update(*insecure, running, {});
  ASSERT_TRUE(update && *update);

  // While the switch is off, an https endpoint can't redirect to http.
  auto redirected = check_for_update(settings_for({secure.url("/redirect.json")}), running, {});
  ASSERT_FALSE(redirected);
  // The single hit is the successful insecure check above, so the refused redirect never reached
  // the plain server.
  EXPECT_EQ(plain.hits("/m.json"), 1u);
}

// Every switch defaults to off, the camelCase keys map onto the fields, and a missing endpoint
// list is accepted when reading but fails the check.
TEST(UpdaterSettingsRead, SwitchesEndpointsAndErrors) {
  auto defaults = read_updater_settings(json{{"endpoints", {"https://a.example/latest.json"}}, {"pubkey", "cHVi"}});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->pubkey, "cHVi");
  EXPECT_FALSE(defaults->transport.allow_insecure_protocol || defaults->transport.accept_invalid_certs ||
               defaults->transport.accept_invalid_hostnames || defaults->require_signed_version ||
               defaults->allow_downgrades);

  auto on = read_updater_settings(json{{"dangerousAcceptInvalidCerts", true},
                                       {"dangerousAcceptInvalidHostnames", true},
                                       {"requireSignedVersion", true},
                                       {"allowDowngrades", true}});
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->transport.accept_invalid_certs && on->transport.accept_invalid_hostnames &&
              on->require_signed_version && on->allow_downgrades);

  auto none = check_for_update(*on, running, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");

  // The rows are, in turn: endpoints as a string instead of a list, a number as an endpoint, a
  // non-boolean switch, an entry that is not an address, and a section that is not an object.
  for (json bad : {json{{"endpoints", "https://a.example/"}}, json{{"endpoints", {1}}},
                   json{{"allowDowngrades", "yes"}}, json{{"endpoints", {"not an address"}}}, json(3)}) {
    EXPECT_FALSE(read_updater_settings(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace quill::update
