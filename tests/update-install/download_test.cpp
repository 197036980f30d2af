// Download, signature check and install through the updater service, against
// an HTTPS server on 127.0.0.1 and archives signed by the minisign tool.
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fixtures.hpp"
#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "support/recording_channel.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;
using services::UpdaterService;

// Copies bytes into a string, since Reply bodies and signing take text.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Each test builds an old and a new app bundle in a temp dir, archives the new one, and points an
// UpdaterService at a local HTTPS server. Two key pairs are made once per suite: one is trusted
// through settings.pubkey and the other is not.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new MinisignKeys;
    other_keys = new MinisignKeys;
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other_keys;
  }
  static inline MinisignKeys* keys = nullptr;
  static inline MinisignKeys* other_keys = nullptr;

  TempDir dir;
  HttpsServer server;
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  // Every event channel the service opens resolves to this one recorder.
  std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
  fs::path bundle = dir.path() / "Applications/Quillory.app";
  std::vector<std::uint8_t> archive;
  std::unique_ptr<UpdaterService> updater;
  // Counts signed files so that each one gets its own name.
  int served = 0;

  void SetUp() override {
    make_bundle(bundle, "old");
    const auto src = dir.path() / "src/Quillory 1.6.0.app";
    make_bundle(src, "new");
    // Some incompressible bytes, so the body arrives in several pieces.
    std::string noise(100000, '\0');
    // A fixed seed gives the same noise, and so the same archive size, on every run.
    std::mt19937 random(7);
    for (auto& c : noise) c = static_cast<char>(random());
    std::ofstream(src / "Contents/Resources/noise.bin", std::ios::binary) << noise;
    archive = tar_gz(src);
    fs::create_directories(dir.path() / "tmp");

    update::UpdaterSettings settings;
    settings.endpoints = {server.url("/latest.json")};
    settings.pubkey = keys->pubkey();
    settings.transport.ca_file = HttpsServer::ca_file();
    updater = std::make_unique<UpdaterService>(settings, *update::SemVer::parse("1.5.0"));
    services::InstallTarget target;
    // The install target is the old bundle in the temp dir.
    target.bundle = [b = bundle]() -> std::expected<fs::path, std::string> { return b; };
    target.ops = update::InstallOps::system(dir.path() / "no-helper/quillory");
    // Temporary files go to dir/tmp, which the first test expects to be empty after install.
    target.ops.temp_folders = [t = dir.path() / "tmp"] { return std::vector<fs::path>{t}; };
    // The elevated swap is stubbed to fail every time.
    target.ops.elevated_swap = [](const fs::path&,
                                  const fs::path&) -> std::expected<void, platform::ElevatedSwapFailure> {
      return std::unexpected(platform::ElevatedSwapFailure{});
    };
    updater->set_install_target(std::move(target));
  }

  std::string sign(const std::string& body, const std::string& comment, const MinisignKeys& with) {
    // Writes the body under signed/<n> and signs that file with the given key and trusted comment.
    return with.sign(dir.write("signed/" + std::to_string(++served), body), comment);
  }

  // Offers `body` as version 1.6.0, signed as given, to a check called with
  // `check_args`; gives the update's handle.
  std::uint32_t offer(Reply download, const std::string& signature,
                      const json& check_args = {{"headers", {{"X-Channel", "beta"}}}}) {
    server.route("/q.tar.gz", std::move(download));
    // The archive URL and signature sit under the linux-x86_64 platform entry.
    json manifest = {{"version", "1.6.0"},
                     {"platforms", {{"linux-x86_64", {{"url", server.url("/q.tar.gz")}, {"signature", signature}}}}}};
    server.route("/latest.json", Reply{.body = manifest.dump()});
    auto answer = call("check", check_args);
    EXPECT_TRUE(answer.ok) << answer.value().dump();
    // value with a default gives 0 when the answer has no rid, rather than throwing.
    return answer.value().value("rid", 0u);
  }
  std::uint32_t offer_archive(const std::string& comment = "version:1.6.0") {
    // The default trusted comment names the announced version, 1.6.0.
    return offer(Reply{.body = bytes_text(archive)}, sign(bytes_text(archive), comment, *keys));
  }

  Answer call(const std::string& command, json args) {
    Call c;
    c.command = command;
    c.args = std::move(args);
    c.resources = resources;
    // Whatever channel id onEvent names, the events land in the shared recorder.
    c.open_channel = [this](std::uint32_t) { return events; };
    return answer_of(*updater, std::move(c), std::chrono::seconds(60));
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& m : events->messages) names.push_back(m["event"]);
    return names;
  }
  std::uint64_t progress_total() const {
    std::uint64_t total = 0;
    for (const auto& m : events->messages)
      if (m["event"] == "Progress") total += m["data"]["chunkLength"].get<std::uint64_t>();
    return total;
  }
};

// Runs the full flow. Started carries the archive's size, only Progress events come in between,
// and Finished comes last. The sum of chunk lengths must equal the archive size.
TEST_F(DownloadTest, DownloadsChecksAndInstallsWithProgress) {
  auto rid = offer_archive();
  auto answer = call("download_and_install", {{"onEvent", "__CHANNEL__:4"}, {"rid", rid}});
  ASSERT_TRUE(answer.ok) << answer.value().dump();
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_EQ(bundle_marker(bundle), "new");
  // The temp folder is empty again after the install.
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));

  auto names = event_names();
  // Started and Finished plus at least two Progress events.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(events->messages.front(),
            json::parse(R"({"event":"Started","data":{"contentLength":)" + std::to_string(archive.size()) + "}}"));
  EXPECT_EQ(events->messages.back(), json::parse(R"({"event":"Finished"})"));
  for (std::size_t i = 1; i + 1 < names.size(); ++i) EXPECT_EQ(names[i], "Progress");
  EXPECT_EQ(progress_total(), archive.size());

  // The check's headers carried over; Accept added for the archive.
  auto requests = server.requests();
  ASSERT_EQ(requests.back().path, "/q.tar.gz");
  EXPECT_EQ(requests.back().header("X-Channel"), "beta");
  // The check's X-Channel is reused for the download, and Accept asks for raw bytes.
  EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
}

// Chunked and close-delimited bodies have no Content-Length, so Started carries null. A
// Content-Length written with a leading + is still read as the body's size.
TEST_F(DownloadTest, StartedCarriesNullWithoutAPlainContentLength) {
  const std::string body = bytes_text(archive);
  struct Case {
    const char* name;
    Reply reply;
    json length;
  } cases[] = {
      {"chunked", Reply{.body = body, .framing = Reply::Framing::chunked, .piece_size = 4096}, nullptr},
      {"closed", Reply{.body = body, .framing = Reply::Framing::close, .piece_size = 4096}, nullptr},
      {"plus sign", Reply{.headers = {{"Content-Length", "+" + std::to_string(body.size())}}, .body = body},
       body.size()},
  };
  const std::string signature = sign(body, "version:1.6.0", *keys);
  for (auto& c : cases) {
    // Events are cleared for each case, so each case's Started is the first message.
    events->messages.clear();
    auto rid = offer(c.reply, signature);
    auto answer = call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
    ASSERT_TRUE(answer.ok) << c.name << answer.value().dump();
    ASSERT_FALSE(events->messages.empty()) << c.name;
    EXPECT_EQ(events->messages.front()["data"]["contentLength"], c.length) << c.name;
    EXPECT_GT(event_names().size(), 3u) << c.name;
    EXPECT_EQ(progress_total(), body.size()) << c.name;
    EXPECT_EQ(event_names().back(), "Finished") << c.name;
  }
}

// Four refusals, each with its own message; in every one the bundle stays as it was.
TEST_F(DownloadTest, RefusedSignaturesLeaveTheBundleUntouched) {
  std::string flipped = bytes_text(archive);
  // The signature is made over the unchanged archive, so flipping one bit of the middle byte
  // breaks the match.
  flipped[flipped.size() / 2] ^= 0x20;
  const std::string good = bytes_text(archive);
  struct Case {
    const char* name;
    std::string body, signature, message;
  } cases[] = {
      {"another key", good, sign(good, "version:1.6.0", *other_keys),
       "The signature was created with a different key than the one provided"},
      {"flipped archive byte", flipped, sign(good, "version:1.6.0", *keys), "The signature verification failed"},
      {"signed for 1.6.1", good, sign(good, "version:1.6.1", *keys),
       "The update was signed for version 1.6.1 but the update endpoint announced version 1.6.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"signature text not base64", good, "%%%", "Invalid symbol 37, offset 0."},
  };
  for (const auto& c : cases) {
    auto rid = offer(Reply{.body = c.body}, c.signature);
    auto answer = call("download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
    ASSERT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value(), c.message) << c.name;
    EXPECT_EQ(bundle_marker(bundle), "old") << c.name;
  }
  // Without a "version:" field the archive is accepted.
  auto rid = offer_archive("timestamp:1\tfile:q.tar.gz");
  // A trusted comment without a version field skips the version match and installs.
  EXPECT_TRUE(call("download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}}).ok);
  EXPECT_EQ(bundle_marker(bundle), "new");
}

// A failed status is reported with its code and reason phrase, before any event is sent and
// without touching the bundle.
TEST_F(DownloadTest, FailedStatusIsReportedWithItsReason) {
  struct Case {
    Reply reply;
    std::string message;
  } cases[] = {
      {Reply{.status = 404, .body = "missing"}, "`Download request failed with status: 404 Not Found`"},
      // The announced body never comes.
      {Reply{.status = 500, .headers = {{"Content-Length", "100"}}},
       "`Download request failed with status: 500 Internal Server Error`"},
  };
  for (const auto& c : cases) {
    // The signature does not matter here, since the download fails first.
    auto rid = offer(c.reply, sign("x", "", *keys));
    auto answer = call("download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value(), c.message);
    EXPECT_TRUE(events->messages.empty());
    EXPECT_EQ(bundle_marker(bundle), "old");
  }
}

// A check given a 3000 ms timeout keeps it on its Update, so a download that answers after 4500 ms
// times out. Passing 30000 to the download itself replaces that timeout.
TEST_F(DownloadTest, TheChecksTimeoutCarriesOverUnlessTheDownloadGivesOne) {
  const std::string body = bytes_text(archive);
  const std::string signature = sign(body, "version:1.6.0", *keys);
  // The check itself must finish within the timeout, also on a busy machine.
  const Reply slow{.body = body, .delay = std::chrono::milliseconds(4500)};
  auto carried = call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", offer(slow, signature, {{"timeout", 3000}})}});
  ASSERT_FALSE(carried.ok);
  EXPECT_NE(carried.value().get<std::string>().find("timed out"), std::string::npos) << carried.value().dump();

  auto replaced =
      call("download",
           {{"onEvent", "__CHANNEL__:1"}, {"rid", offer(slow, signature, {{"timeout", 3000}})}, {"timeout", 30000}});
  EXPECT_TRUE(replaced.ok) << replaced.value().dump();
}

// A download without install keeps the bytes under a new handle. Install consumes that handle and
// installs from it, and a consumed handle cannot be installed again. The memory budget follows the
// kept bytes throughout.
TEST_F(DownloadTest, DownloadKeepsTheArchiveUntilInstallConsumesIt) {
  auto rid = offer_archive();
  auto downloaded =
      call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}, {"headers", {{"X-Channel", "stable"}}}});
  ASSERT_TRUE(downloaded.ok) << downloaded.value().dump();
  const auto bytes_rid = downloaded.value().get<std::uint32_t>();
  ASSERT_TRUE(resources->get_as<update::DownloadedArchive>(bytes_rid));
  // The download's own headers replace those carried over from the check.
  EXPECT_EQ(server.requests().back().header("X-Channel"), "stable");
  EXPECT_EQ(bundle_marker(bundle), "old");
  // A kept archive counts in the process's bound on update memory.
  const auto& budget = update::MemoryBudget::process();
  // At least the archive's size is counted while it is kept.
  EXPECT_GE(budget->in_use(), archive.size());

  auto installed = call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}, {"restartAfterInstall", true}});
  ASSERT_TRUE(installed.ok) << installed.value().dump();
  EXPECT_EQ(bundle_marker(bundle), "new");
  // Install removes the bytes handle from the table.
  EXPECT_FALSE(resources->get(bytes_rid));
  EXPECT_FALSE(call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}).ok);
  // With nothing kept, nothing is counted.
  EXPECT_EQ(budget->in_use(), 0u);

  // A kept archive whose handle closes gives its memory back too.
  auto again = call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
  ASSERT_TRUE(again.ok) << again.value().dump();
  EXPECT_GE(budget->in_use(), archive.size());
  // Closing the handle on its own returns the memory.
  EXPECT_TRUE(resources->close(again.value().get<std::uint32_t>()));
  EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(DownloadTest, InstallChecksTheKeptArchiveAgain) {
  auto rid = offer_archive();
  auto downloaded = call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
  ASSERT_TRUE(downloaded.ok);
  const auto bytes_rid = downloaded.value().get<std::uint32_t>();
  // Flips one bit of the kept bytes at offset 100 after the download; install must catch it.
  resources->get_as<update::DownloadedArchive>(bytes_rid)->bytes[100] ^= 1;
  auto installed = call("install", {{"updateRid", rid}, {"bytesRid", bytes_rid}});
  ASSERT_FALSE(installed.ok);
  EXPECT_EQ(installed.value(), "The signature verification failed");
  EXPECT_EQ(bundle_marker(bundle), "old");
}

TEST_F(DownloadTest, EmptyBodySendsFinishedAlone) {
  // An empty body signed as such still verifies, and no Started or Progress event is sent.
  auto rid = offer(Reply{.body = ""}, sign("", "version:1.6.0", *keys));
  auto answer = call("download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
  ASSERT_TRUE(answer.ok) << answer.value().dump();
  EXPECT_EQ(event_names(), std::vector<std::string>{"Finished"});
}

// Each call here is refused. The cases are: no onEvent, an unknown rid, a bad header name, a bad
// header value, a string rid, an Update handle given as bytesRid, and no bytesRid.
TEST_F(DownloadTest, RefusesBadArguments) {
  auto rid = offer_archive();
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"download", {{"rid", rid}}},
      {"download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid + 100}}},
      {"download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}, {"headers", {{"Bad Name", "x"}}}}},
      {"download", {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}, {"headers", {{"X-A", "line\nbreak"}}}}},
      {"download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", "one"}}},
      {"install", {{"updateRid", rid}, {"bytesRid", rid}}},  // an update is not an archive
      {"install", {{"updateRid", rid}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(call(c.command, c.args).ok) << c.command << " " << c.args.dump();
  // The refused install leaves the Update in the table.
  EXPECT_TRUE(resources->get_as<update::Update>(rid));  // not consumed by the refused install
  // None of the refused calls reached the archive route.
  EXPECT_TRUE(server.hits("/q.tar.gz") == 0);
  EXPECT_EQ(bundle_marker(bundle), "old");
}

}  // namespace
}  // namespace quill::test
