// A download can't fill the host's memory or outlive its handle: the size
// bound, announced and running, and cancelling by closing the update's handle.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures.hpp"
#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "support/recording_channel.hpp"
#include "update/update.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;
using services::UpdaterService;

class TransferLimitsTest : public ::testing::Test {
 protected:
  TempDir dir;
  HttpsServer server;
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  std::shared_ptr<RecordingChannel> events = std::make_shared<RecordingChannel>();
  fs::path bundle = dir.path() / "Applications/Quillory.app";

  // An updater whose transport is `transport` (with the test CA), installing
  // into a bundle of the test's own, with an update offered under its handle.
  std::unique_ptr<UpdaterService> updater_with(update::Transport transport, std::uint32_t& rid) {
    make_bundle(bundle, "old");
    transport.ca_file = HttpsServer::ca_file();
    update::UpdaterSettings settings;
    settings.transport = transport;
    auto updater = std::make_unique<UpdaterService>(settings, *update::SemVer::parse("1.5.0"));
    services::InstallTarget target;
    target.bundle = [b = bundle]() -> std::expected<fs::path, std::string> { return b; };
    target.ops = update::InstallOps::system(dir.path() / "no-helper/quillory");
    fs::create_directories(dir.path() / "tmp");
    target.ops.temp_folders = [t = dir.path() / "tmp"] { return std::vector<fs::path>{t}; };
    updater->set_install_target(std::move(target));

    auto update = std::make_shared<update::Update>();
    update->current_version = *update::SemVer::parse("1.5.0");
    update->version = *update::SemVer::parse("1.6.0");
    update->url = server.url("/q.tar.gz");
    update->signature = "c2ln";
    rid = *resources->add(update);
    return updater;
  }

  // Starts `command` for the update `rid`; its answer comes later.
  std::shared_ptr<RecordingResponder> start(UpdaterService& updater, const std::string& command, std::uint32_t rid) {
    Call call = page_call(command, {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
    call.name = "plugin:updater|" + command;
    call.resources = resources;
    call.open_channel = [this](std::uint32_t) { return events; };
    auto responder = std::static_pointer_cast<RecordingResponder>(call.responder);
    EXPECT_TRUE(updater.handle(call));
    return responder;
  }

  std::uint64_t progress_total() const {
    std::uint64_t total = 0;
    for (const auto& m : events->snapshot())
      if (m["event"] == "Progress") total += m["data"]["chunkLength"].get<std::uint64_t>();
    return total;
  }
};

TEST_F(TransferLimitsTest, ABodyPastTheBoundIsStopped) {
  const std::string piece(16 * 1024, 'z');
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"endless, until close", Reply{.body = piece, .framing = Reply::Framing::close, .endless = true}},
      {"endless, chunked", Reply{.body = piece, .framing = Reply::Framing::chunked, .endless = true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    server.route("/q.tar.gz", c.reply);
    std::uint32_t rid = 0;
    auto updater = updater_with({.max_download = 1 << 20}, rid);
    auto answer = start(*updater, "download_and_install", rid)->wait(std::chrono::seconds(60));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "the update is larger than 1 MiB");
    EXPECT_LE(progress_total(), 1u << 20);
    EXPECT_EQ(bundle_marker(bundle), "old");
  }
}

TEST_F(TransferLimitsTest, AnAnnouncedOversizeIsRefusedBeforeItsBody) {
  // Were the announced size not refused up front, the stall window would end it.
  server.route("/q.tar.gz", Reply{.headers = {{"Content-Length", "21474836480"}}, .stall = true});
  std::uint32_t rid = 0;
  auto updater = updater_with({.stall_window = std::chrono::seconds(2)}, rid);
  auto answer = start(*updater, "download", rid)->wait(std::chrono::seconds(60));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "the update is larger than 1 GiB");
  EXPECT_TRUE(events->snapshot().empty());
}

TEST_F(TransferLimitsTest, ClosingTheHandleCancelsAStalledDownload) {
  struct Case {
    const char* name;
    std::function<void(ResourceTable&, std::uint32_t)> close;
  } cases[] = {
      {"the handle closed", [](ResourceTable& table, std::uint32_t rid) { EXPECT_TRUE(table.close(rid)); }},
      {"the web view gone", [](ResourceTable& table, std::uint32_t) { table.close_all(); }},
  };
  server.route("/q.tar.gz", Reply{.headers = {{"Content-Length", "100000"}}, .body = "partial", .stall = true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    std::uint32_t rid = 0;
    auto updater = updater_with({.stall_window = std::chrono::minutes(10)}, rid);
    auto download = start(*updater, "download", rid);
    // Once the first piece has arrived, the transfer is under way.
    for (int i = 0; i < 400 && progress_total() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(progress_total(), 7u);
    c.close(*resources, rid);
    auto answer = download->wait(std::chrono::seconds(30));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "the update was cancelled");
    EXPECT_EQ(resources->size(), 0u);
  }
}

}  // namespace
}  // namespace quill::test
