// What an update server can't do to the host: stall a transfer for good, hold
// other calls behind its transfers, or get the page's headers by redirecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "permissions/builtin_scopes.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "update/check.hpp"
#include "update/http.hpp"

namespace quill::update {
namespace {

using test::HttpsServer;
using test::RecordingResponder;
using test::Reply;

// Performs a GET through http_get with a body sink that accepts and discards every chunk. The
// result is therefore just the response head or the transfer error. Options and hooks default to
// empty.
std::expected<ResponseHead, HttpError> fetch(const std::string& url, const Transport& transport,
                                             const RequestOptions& options = {}, const TransferHooks& hooks = {}) {
  return http_get(
      url, options, transport,
      [](const ResponseHead&, std::span<const std::uint8_t>) -> std::expected<void, std::string> { return {}; }, hooks);
}

// Builds a transport that trusts the test server's CA and uses the given stall window. Every other
// transport setting keeps its default.
Transport test_transport(std::chrono::milliseconds stall_window) {
  Transport transport;
  transport.ca_file = HttpsServer::ca_file();
  transport.stall_window = stall_window;
  return transport;
}

// Uses a one-second stall window against three silent servers. A 4 s delay before any head gives
// status 0. Stopping after a 200 head, with none or 5000 of the announced 100000 bytes sent, keeps
// that 200 in the error.
TEST(TransferLimits, AServerThatStopsSendingFailsTheRequest) {
  HttpsServer server;
  struct Case {
    const char* name;
    Reply reply;
    long status;
  } cases[] = {
      {"before its head", Reply{.delay = std::chrono::seconds(4)}, 0},
      {"after its head", Reply{.headers = {{"Content-Length", "100000"}}, .stall = true}, 200},
      {"mid-body", Reply{.headers = {{"Content-Length", "100000"}}, .body = std::string(5000, 'x'), .stall = true},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the route at the same path on the one server.
    server.route("/m.json", c.reply);
    auto head = fetch(server.url("/m.json"), test_transport(std::chrono::seconds(1)));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message, stalled_message);
    EXPECT_EQ(head.error().status, c.status);
  }
}

TEST(TransferLimits, PageHeadersGoOnlyToTheAddressedServerTheDefaultAcceptEverywhere) {
  HttpsServer server({.subject_alt_name = "IP:127.0.0.1,DNS:localhost", .plain_too = true});
  HttpsServer other;
  server.route("/final", Reply{.body = "here"});
  other.route("/final", Reply{.body = "there"});
  // Reaches the same server and port by another host name, which still counts as another origin.
  const auto on_localhost = "https://localhost:" + std::to_string(server.port()) + "/final";
  struct Case {
    const char* name;
    std::string location;
    const HttpsServer& answering;
    bool same_origin;
    bool tls = true;
  } cases[] = {
      {"same server, relative", "/final", server, true},
      {"same server, absolute", server.url("/final"), server, true},
      {"another port", other.url("/final"), other, false},
      {"another host name", on_localhost, server, false},
      // The origin is scheme, host and port: plain http on the same host and port is another.
      {"another scheme", server.plain_url("/final"), server, false, false},
  };
  auto transport = test_transport(std::chrono::seconds(60));
  // Needed so that the redirect to plain http is followed at all.
  transport.allow_insecure_protocol = true;
  // default_accept is the Accept sent wherever the page's own headers are not sent.
  const TransferHooks hooks{.default_accept = "application/json"};
  for (const bool page_accept : {true, false}) {
    RequestOptions options;
    options.headers = {{"X-Api-Key", "k-123"}};
    if (page_accept) options.headers.emplace_back("Accept", "application/vnd.page");
    // The Accept expected on requests to the page's own origin: the page's value when given,
    // otherwise the default from the hooks.
    const std::string own_accept = page_accept ? "application/vnd.page" : "application/json";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (page_accept ? ", the page's Accept" : ", no Accept of the page's"));
      server.route("/start", Reply{.status = 302, .headers = {{"Location", c.location}}});
      // Requests accumulate across iterations, so this marks where this iteration's first request
      // sits.
      const auto first = server.requests().size();
      auto head = fetch(server.url("/start"), transport, options, hooks);
      ASSERT_TRUE(head) << head.error().message;
      EXPECT_EQ(head->status, 200);
      // The first request always carries them.
      EXPECT_EQ(server.requests().at(first).header("X-Api-Key"), "k-123");
      EXPECT_EQ(server.requests().at(first).header("Accept"), own_accept);
      // The redirected request is the newest one the answering server has seen.
      const auto final_request = c.answering.requests().back();
      EXPECT_EQ(final_request.path, "/final");
      EXPECT_EQ(final_request.tls, c.tls);
      EXPECT_EQ(final_request.header("X-Api-Key"), c.same_origin ? "k-123" : "");
      // Exactly one Accept is sent, so on another origin the page's value is replaced by the
      // default rather than joined by it.
      EXPECT_EQ(final_request.count("Accept"), 1u);
      EXPECT_EQ(final_request.header("Accept"), c.same_origin ? own_accept : "application/json");
      EXPECT_EQ(final_request.header("User-Agent"), user_agent());
    }
  }
}

// Statuses 301, 302, 303, 307 and 308 are followed. 300 and 304 come back as the final head even
// though they carry a Location, and /final gets no extra hit.
TEST(TransferLimits, WhichRedirectsAreFollowed) {
  HttpsServer server;
  server.route("/final", Reply{.body = "here"});
  struct Case {
    int status;
    bool followed;
  } cases[] = {{301, true}, {302, true}, {303, true}, {307, true}, {308, true}, {300, false}, {304, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.route("/start", Reply{.status = c.status, .headers = {{"Location", "/final"}}});
    const auto before = server.hits("/final");
    auto head = fetch(server.url("/start"), test_transport(std::chrono::seconds(60)));
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, c.followed ? 200 : c.status);
    EXPECT_EQ(server.hits("/final"), before + (c.followed ? 1 : 0));
  }
}

TEST(TransferLimits, ARedirectToAnAddressThatDoesNotParseSaysSo) {
  HttpsServer server;
  // Port 99999 is beyond the 16-bit port range, so the Location cannot be parsed.
  server.route("/m.json", Reply{.status = 302, .headers = {{"Location", "https://127.0.0.1:99999/m.json"}}});
  auto head = fetch(server.url("/m.json"), test_transport(std::chrono::seconds(60)));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().status, 0);
  EXPECT_TRUE(head.error().message.starts_with("the update server redirected to an address that does not parse: "))
      << head.error().message;

  // The check names the reason, not the generic one.
  UpdaterSettings settings;
  settings.endpoints = {server.url("/m.json")};
  settings.transport = test_transport(std::chrono::seconds(60));
  auto check = check_for_update(settings, *SemVer::parse("1.5.0"), {});
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), head.error().message);
}

TEST(TransferLimits, AResponseHeadHasABound) {
  HttpsServer server;
  Reply endless_head;
  // 400 headers with 1024-byte values make over 400 KiB of head, well past the 256 KiB bound
  // checked below.
  for (int i = 0; i < 400; ++i)
    endless_head.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(1024, 'h'));
  server.route("/m.json", endless_head);
  auto head = fetch(server.url("/m.json"), test_transport(std::chrono::seconds(60)));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, "the update server's response head is larger than 256 KiB");
}

// One-byte chunks every 100 ms never let the 60 s stall window run out, so only the 2 s check
// window can end the request.
TEST(TransferLimits, ACheckRequestThatOutlivesItsWindowFails) {
  HttpsServer server;
  // Well above the stall bound, never done.
  server.route("/m.json", Reply{.body = std::string(64, ' '),
                                .framing = Reply::Framing::chunked,
                                .piece_size = 1,
                                .piece_delay = std::chrono::milliseconds(100),
                                .endless = true});
  UpdaterSettings settings;
  settings.endpoints = {server.url("/m.json")};
  settings.transport = test_transport(std::chrono::seconds(60));
  // Bounds the whole check, separately from the per-transfer stall window.
  settings.transport.check_window = std::chrono::seconds(2);
  auto check = check_for_update(settings, *SemVer::parse("1.5.0"), {});
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), check_timeout_message);
}

TEST(TransferLimits, RedirectsAreCapped) {
  HttpsServer server;
  server.route("/loop", Reply{.status = 307, .headers = {{"Location", "/loop"}}});
  // A 307 pointing at itself loops until the redirect cap is reached.
  auto head = fetch(server.url("/loop"), test_transport(std::chrono::seconds(60)));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, "Maximum (10) redirects followed");
  EXPECT_EQ(head.error().status, 0);
  // The first request plus 10 followed redirects makes 11 hits. The eleventh redirect is refused,
  // with status 0.
  EXPECT_EQ(server.hits("/loop"), 11u);
}

// Starts `command` on `service` and lets go of the call (and with it of the
// handle table), keeping only its responder.
std::shared_ptr<RecordingResponder> start(Service& service, const std::string& command, json args,
                                          std::shared_ptr<ResourceTable> resources) {
  // page_call is expected to supply a RecordingResponder, and the cast below relies on that.
  Call call = test::page_call(command, std::move(args));
  // The name takes the form plugin:<service name>|<command>, as the page sends it.
  call.name = "plugin:" + std::string(service.name()) + "|" + command;
  call.resources = std::move(resources);
  auto responder = std::static_pointer_cast<RecordingResponder>(call.responder);
  // handle returns true when the service takes the command; the answer arrives later on the
  // responder.
  EXPECT_TRUE(service.handle(call));
  return responder;
}

// Fills every web view's quota of update calls with checks stuck on a stalling server. It then
// shows three things. The quota refuses one more call at once. Another web view and the file
// service still answer. Closing or dropping a web view's table cancels exactly that web view's
// checks.
TEST(TransferLimits, StalledChecksHoldNoOtherCallAndEndWithTheirWebView) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  // HOME points into the temp directory so that the file service's roots resolve there.
  test::ScopedEnv env{"HOME", home.string()};
  fs::create_directories(home / "Documents/Quillory");
  const auto note = tmp.write("home/Documents/Quillory/note.txt", "still here");
  services::FsAccess access;
  // The file service gets the built-in global fs scope, with roots under the temporary home.
  access.global = permissions::build_scopes()->global.at("fs");
  auto roots = permissions::Roots{home.string(), (home / "Documents").string(),
                                  (home / "Library/Application Support").string(), (tmp.path() / "media").string()};
  access.roots = roots;
  services::FsService files(std::move(access));

  HttpsServer stalling, healthy;
  // Announces 1000 bytes and sends none. With a 10-minute stall window, these checks stay open for
  // the whole test.
  stalling.route("/m.json", Reply{.headers = {{"Content-Length", "1000"}}, .stall = true});
  healthy.route("/m.json", Reply{.body = R"({"version":"1.6.0","url":"https://u.example/q.tar.gz","signature":"s"})"});
  UpdaterSettings settings;
  settings.endpoints = {stalling.url("/m.json")};
  settings.transport = test_transport(std::chrono::minutes(10));
  services::UpdaterService updater(settings, *SemVer::parse("1.5.0"));
  // The same settings, with the endpoint switched, build a second service aimed at the healthy
  // server.
  settings.endpoints = {healthy.url("/m.json")};
  services::UpdaterService other_updater(settings, *SemVer::parse("1.5.0"));

  // More stalled checks than any pool of threads has, each web view at its bound.
  std::vector<std::shared_ptr<ResourceTable>> webviews;
  std::vector<std::shared_ptr<RecordingResponder>> checks;
  // Three web views each get max_update_calls checks. They are pushed in web view order, so the
  // checks are grouped by web view.
  for (int w = 0; w < 3; ++w) {
    webviews.push_back(std::make_shared<ResourceTable>());
    for (std::size_t i = 0; i < services::max_update_calls; ++i)
      checks.push_back(start(updater, "check", json::object(), webviews.back()));
  }
  // Polls for up to 200 × 50 ms = 10 s until every check has reached the stalling server.
  for (int i = 0; i < 200 && stalling.hits("/m.json") < checks.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(stalling.hits("/m.json"), checks.size());

  // One more for a web view at its bound is refused at once, not queued.
  auto refused = start(updater, "check", json::object(), webviews.front())->wait(std::chrono::seconds(1));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), services::too_many_calls_message);

  // Another web view's check against a healthy server answers, as do file calls.
  auto other_webview = std::make_shared<ResourceTable>();
  auto fresh = start(other_updater, "check", json::object(), other_webview)->wait();
  ASSERT_TRUE(fresh.ok) << fresh.body;
  EXPECT_EQ(fresh.value()["version"], "1.6.0");
  // A file read through a separate service must still complete while the checks hold their calls.
  auto read = test::call_service(files, {.command = "read_file", .args = {{"path", note.string()}}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.body, "still here");
  // The checks are still pending, since the stall window has not run out.
  for (const auto& check : checks) EXPECT_FALSE(check->done);

  // Each web view goes its own way: its handles closed, or gone.
  webviews[0]->close_all();
  webviews[1].reset();
  // The first 2 * max_update_calls checks belong to those two web views, and each must end with
  // cancelled_message.
  for (std::size_t i = 0; i < 2 * services::max_update_calls; ++i) {
    auto answer = checks[i]->wait(std::chrono::seconds(30));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), cancelled_message);
  }
  EXPECT_EQ(webviews[0]->size(), 0u);
  // The third web view's checks are untouched by what happened to the other two.
  for (std::size_t i = 2 * services::max_update_calls; i < checks.size(); ++i) EXPECT_FALSE(checks[i]->done);
  // Its calls over, a web view may check again.
  EXPECT_TRUE(start(other_updater, "check", json::object(), webviews[0])->wait().ok);
  webviews[2].reset();
}

}  // namespace
}  // namespace quill::update
