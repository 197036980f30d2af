// What an update server can't do to the host: stall a transfer for good, take
// the workers other calls need, or get the page's headers by redirecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "permissions/builtin_scopes.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "update/http.hpp"

namespace quill::update {
namespace {

using test::HttpsServer;
using test::RecordingResponder;
using test::Reply;

std::expected<ResponseHead, HttpError> fetch(const std::string& url, const Transport& transport,
                                             const RequestOptions& options = {}) {
  return http_get(
      url, options, transport,
      [](const ResponseHead&, std::span<const std::uint8_t>) -> std::expected<void, std::string> { return {}; });
}

Transport test_transport(std::chrono::milliseconds stall_window) {
  Transport transport;
  transport.ca_file = HttpsServer::ca_file();
  transport.stall_window = stall_window;
  return transport;
}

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
    server.route("/m.json", c.reply);
    auto head = fetch(server.url("/m.json"), test_transport(std::chrono::seconds(1)));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message, stalled_message);
    EXPECT_EQ(head.error().status, c.status);
  }
}

TEST(TransferLimits, PageHeadersGoOnlyToTheAddressedServer) {
  HttpsServer server({.subject_alt_name = "IP:127.0.0.1,DNS:localhost"});
  HttpsServer other;
  server.route("/final", Reply{.body = "here"});
  other.route("/final", Reply{.body = "there"});
  const auto on_localhost = "https://localhost:" + std::to_string(server.port()) + "/final";
  struct Case {
    const char* name;
    std::string location;
    const HttpsServer& answering;
    bool headers_sent;
  } cases[] = {
      {"same server, relative", "/final", server, true},
      {"same server, absolute", server.url("/final"), server, true},
      {"another port", other.url("/final"), other, false},
      {"another host name", on_localhost, server, false},
  };
  RequestOptions options;
  options.headers = {{"X-Api-Key", "k-123"}, {"Accept", "application/json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/start", Reply{.status = 302, .headers = {{"Location", c.location}}});
    const auto first = server.requests().size();
    auto head = fetch(server.url("/start"), test_transport(std::chrono::seconds(60)), options);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    // The first request always carries them.
    EXPECT_EQ(server.requests().at(first).header("X-Api-Key"), "k-123");
    const auto final_request = c.answering.requests().back();
    EXPECT_EQ(final_request.path, "/final");
    EXPECT_EQ(final_request.header("X-Api-Key"), c.headers_sent ? "k-123" : "");
    EXPECT_EQ(final_request.header("Accept"), c.headers_sent ? "application/json" : "*/*");
    EXPECT_EQ(final_request.header("User-Agent"), user_agent());
  }
}

TEST(TransferLimits, RedirectsAreCapped) {
  HttpsServer server;
  server.route("/loop", Reply{.status = 307, .headers = {{"Location", "/loop"}}});
  auto head = fetch(server.url("/loop"), test_transport(std::chrono::seconds(60)));
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, "Maximum (10) redirects followed");
  EXPECT_EQ(head.error().status, 0);
  EXPECT_EQ(server.hits("/loop"), 11u);
}

// Starts `command` on `service` and lets go of the call (and with it of the
// handle table), keeping only its responder.
std::shared_ptr<RecordingResponder> start(Service& service, const std::string& command, json args,
                                          std::shared_ptr<ResourceTable> resources) {
  Call call = test::page_call(command, std::move(args));
  call.name = "plugin:" + std::string(service.name()) + "|" + command;
  call.resources = std::move(resources);
  auto responder = std::static_pointer_cast<RecordingResponder>(call.responder);
  EXPECT_TRUE(service.handle(call));
  return responder;
}

TEST(TransferLimits, StalledChecksLeaveFileCallsAnsweringAndEndWithTheirWebView) {
  namespace fs = std::filesystem;
  test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  test::ScopedEnv env{"HOME", home.string()};
  fs::create_directories(home / "Documents/Quillory");
  const auto note = tmp.write("home/Documents/Quillory/note.txt", "still here");
  services::FsAccess access;
  access.global = permissions::build_scopes()->global.at("fs");
  auto roots = permissions::Roots{home.string(), (home / "Documents").string(),
                                  (home / "Library/Application Support").string(), (tmp.path() / "media").string()};
  access.roots = roots;
  services::FsService files(std::move(access));

  HttpsServer server;
  server.route("/m.json", Reply{.headers = {{"Content-Length", "1000"}}, .stall = true});
  UpdaterSettings settings;
  settings.endpoints = {server.url("/m.json")};
  settings.transport = test_transport(std::chrono::minutes(10));
  services::UpdaterService updater(std::move(settings), *SemVer::parse("1.5.0"));

  // More stalled checks than the shared runtime has workers.
  const std::size_t stalled = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) + 2;
  auto webview = std::make_shared<ResourceTable>();
  std::vector<std::shared_ptr<RecordingResponder>> checks;
  for (std::size_t i = 0; i < stalled; ++i) checks.push_back(start(updater, "check", json::object(), webview));
  for (int i = 0; i < 200 && server.hits("/m.json") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(server.hits("/m.json"), 1u);

  auto read = test::call_service(files, {.command = "read_file", .args = {{"path", note.string()}}});
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_EQ(read.body, "still here");
  for (const auto& check : checks) EXPECT_FALSE(check->done);

  // The web view goes away: every check ends, the queued ones too.
  webview.reset();
  for (const auto& check : checks) {
    auto answer = check->wait(std::chrono::seconds(30));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), cancelled_message);
  }
}

}  // namespace
}  // namespace quill::update
