// A download can't fill the host's memory, flood the page, hold other calls
// or outlive its handle: the size bounds (one download's, and all archives'
// together), merged progress, the rate floor, threads of its own, and
// cancelling by closing the update's handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/task_runtime.hpp"
#include "fixtures.hpp"
#include "shell/services/updater_service.hpp"
#include "support/calls.hpp"
#include "support/https_server.hpp"
#include "support/recording_channel.hpp"
#include "update/download.hpp"
#include "update/update.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;
using services::UpdaterService;

// A channel whose page is slow: no message is handed over until the test says so.
class SlowPageChannel : public RecordingChannel {
 public:
  // Records the message at once but keeps its delivered callback, so the sender sees the page as
  // still busy with it until deliver_all runs.
  void send_then(const json& message, std::move_only_function<void()> delivered) override {
    send(message);
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(delivered));
  }
  // Takes the held callbacks out under the lock and runs them after it is released, so a callback
  // that sends again does not block on mutex_.
  void deliver_all() {
    std::vector<std::move_only_function<void()>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (auto& d : held) d();
  }

 private:
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> held_;
};

// The event names of `messages`, in the order they were sent.
std::vector<std::string> names_of(const std::vector<json>& messages) {
  std::vector<std::string> names;
  for (const auto& m : messages) names.push_back(m["event"]);
  return names;
}

// Adds up chunkLength over every Progress message; with merged progress this still equals the
// bytes received.
std::uint64_t progress_sum(const std::vector<json>& messages) {
  std::uint64_t total = 0;
  for (const auto& m : messages)
    if (m["event"] == "Progress") total += m["data"]["chunkLength"].get<std::uint64_t>();
  return total;
}

// Copies `transport` with the test server's CA file set, for tests that call the download
// functions directly.
update::Transport trusting(update::Transport transport) {
  transport.ca_file = HttpsServer::ca_file();
  return transport;
}

// Each test gets its own temp folder, HTTPS server, handle table and event channel. Every call a
// test starts shares `events`, so loops over cases clear it first.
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
    // Resets the bundle with the marker "old", which tests read back to show that nothing was
    // installed over it.
    make_bundle(bundle, "old");
    transport.ca_file = HttpsServer::ca_file();
    update::UpdaterSettings settings;
    settings.transport = transport;
    auto updater = std::make_unique<UpdaterService>(settings, *update::SemVer::parse("1.5.0"));
    services::InstallTarget target;
    target.bundle = [b = bundle]() -> std::expected<fs::path, std::string> { return b; };
    target.ops = update::InstallOps::system(dir.path() / "no-helper/quillory");
    fs::create_directories(dir.path() / "tmp");
    // Temporary folders are limited to the test's own tmp folder.
    target.ops.temp_folders = [t = dir.path() / "tmp"] { return std::vector<fs::path>{t}; };
    updater->set_install_target(std::move(target));

    rid = offer_in(*resources);
    return updater;
  }

  // An update offered in `table` (a web view's handles).
  std::uint32_t offer_in(ResourceTable& table) {
    // An update from 1.5.0 to 1.6.0 whose archive is the server's /q.tar.gz, so each test decides
    // what that route answers.
    auto update = std::make_shared<update::Update>();
    update->current_version = *update::SemVer::parse("1.5.0");
    update->version = *update::SemVer::parse("1.6.0");
    update->url = server.url("/q.tar.gz");
    update->signature = "c2ln";
    return *table.add(update);
  }

  // Starts `command` for the update `rid`; its answer comes later.
  std::shared_ptr<RecordingResponder> start(UpdaterService& updater, const std::string& command, std::uint32_t rid,
                                            std::shared_ptr<ResourceTable> table = nullptr) {
    // Every channel the call opens is the fixture's `events`, whatever id it asks for, so all
    // messages land in one recorder.
    Call call = page_call(command, {{"onEvent", "__CHANNEL__:1"}, {"rid", rid}});
    call.name = "plugin:updater|" + command;
    call.resources = table ? table : resources;
    call.open_channel = [this](std::uint32_t) { return events; };
    // The responder made by page_call is taken as a RecordingResponder, through which the test
    // waits for the answer.
    auto responder = std::static_pointer_cast<RecordingResponder>(call.responder);
    // handle returning true means the command was taken; its result comes later through the
    // responder.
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

// Neither reply announces a length and neither ends, so only max_download of 1 MiB can stop the
// body. Progress must not report past that bound, and the bundle must keep its old marker.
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
    // A fresh updater per case, so the bundle is reset to "old" before each download.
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
  // With no max_download given, the bound named in the error is 1 GiB; the announced
  // Content-Length lies far above it.
  auto updater = updater_with({.stall_window = std::chrono::seconds(2)}, rid);
  auto answer = start(*updater, "download", rid)->wait(std::chrono::seconds(60));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "the update is larger than 1 GiB");
  // Not even Started is sent: the refusal comes at the head, before the page hears of any body.
  EXPECT_TRUE(events->snapshot().empty());
}

// Three moments to cancel: stalled after the 7 bytes of "partial" with the handle closed, the same
// with every handle of the web view closed, and before any head arrives. Each must end the call
// within 4 seconds with the cancel message.
TEST_F(TransferLimitsTest, ClosingTheHandleCancelsADownloadAtAnyMoment) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t arrived;  // progress before it is cancelled
    std::function<void(ResourceTable&, std::uint32_t)> close;
  } cases[] = {
      {"stalled mid-body, the handle closed",
       Reply{.headers = {{"Content-Length", "100000"}}, .body = "partial", .stall = true}, 7,
       [](ResourceTable& table, std::uint32_t rid) { EXPECT_TRUE(table.close(rid)); }},
      {"stalled mid-body, the web view gone",
       Reply{.headers = {{"Content-Length", "100000"}}, .body = "partial", .stall = true}, 7,
       [](ResourceTable& table, std::uint32_t) { table.close_all(); }},
      {"before its head, the handle closed", Reply{.body = "late", .delay = std::chrono::seconds(8)}, 0,
       [](ResourceTable& table, std::uint32_t rid) { EXPECT_TRUE(table.close(rid)); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    server.route("/q.tar.gz", c.reply);
    // The server is shared by the cases, so the hit count before this one is the baseline for
    // seeing its request arrive.
    const auto hits = server.hits("/q.tar.gz");
    std::uint32_t rid = 0;
    // A ten-minute stall window, so only the cancel can end these downloads within the test.
    auto updater = updater_with({.stall_window = std::chrono::minutes(10)}, rid);
    auto download = start(*updater, "download", rid);
    // Once the request (and its first piece, if any) has arrived, the transfer is under way.
    for (int i = 0; i < 400 && (server.hits("/q.tar.gz") == hits || progress_total() < c.arrived); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The poll gives up after 400 rounds of 50 ms, 20 s in all; this then checks that the transfer
    // really got under way with exactly the expected bytes.
    ASSERT_EQ(progress_total(), c.arrived);
    c.close(*resources, rid);
    // Well before the server would answer or stop.
    auto answer = download->wait(std::chrono::seconds(4));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "the update was cancelled");
    // Either way of closing leaves the table with no handles at all.
    EXPECT_EQ(resources->size(), 0u);
  }
}

// max_download of 1000 takes exactly 1000 bytes and refuses 1001. This holds both with a
// Content-Length and with chunked framing, where the count is only known as bytes arrive.
TEST_F(TransferLimitsTest, TheBoundHoldsExactlyItsSize) {
  const auto transport = trusting({.max_download = 1000});
  struct Case {
    const char* name;
    Reply reply;
    bool taken;
  } cases[] = {
      {"announced, at the bound", Reply{.body = std::string(1000, 'a')}, true},
      {"announced, one byte more", Reply{.body = std::string(1001, 'a')}, false},
      {"unannounced, at the bound", Reply{.body = std::string(1000, 'a'), .framing = Reply::Framing::chunked}, true},
      {"unannounced, one byte more", Reply{.body = std::string(1001, 'a'), .framing = Reply::Framing::chunked}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/q.tar.gz", c.reply);
    RecordingChannel channel;
    // download_archive is called directly, without the updater, and returns only once the transfer
    // is over.
    auto body = update::download_archive(server.url("/q.tar.gz"), {}, transport, channel);
    if (c.taken) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(body->bytes.size(), 1000u);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error(), "the update is larger than 1000 bytes");
    }
  }
}

TEST_F(TransferLimitsTest, ProgressIsMergedAndNeverRunsAheadOfThePage) {
  // One TLS record, and so one piece, per byte.
  const std::string body(20'000, 'b');
  // piece_size 1 sends the 20,000 bytes as 20,000 separate pieces, each of which could have been
  // its own Progress.
  server.route("/q.tar.gz", Reply{.body = body, .piece_size = 1});
  const auto transport = trusting({});

  // A page that takes nothing: one Progress waits for it, the rest is merged.
  SlowPageChannel slow;
  // The first Progress is sent and never delivered. Everything after it waits behind it and is
  // merged, so only one more Progress goes out, just before Finished.
  auto held = update::download_archive(server.url("/q.tar.gz"), {}, transport, slow);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->bytes.size(), body.size());
  EXPECT_EQ(names_of(slow.snapshot()), (std::vector<std::string>{"Started", "Progress", "Progress", "Finished"}));
  // Merging drops no bytes: the two chunkLengths add up to the whole body.
  EXPECT_EQ(progress_sum(slow.snapshot()), body.size());
  // Releases the held callbacks only after the download has returned.
  slow.deliver_all();

  // A page that keeps up: a few messages a second all the same.
  RecordingChannel quick;
  const auto began = std::chrono::steady_clock::now();
  auto taken = update::download_archive(server.url("/q.tar.gz"), {}, transport, quick);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(taken) << taken.error();
  const auto names = names_of(quick.snapshot());
  const auto progress = std::ranges::count(names, std::string("Progress"));
  // At most one Progress per progress_interval of the download's time, plus two; were it 1 s with
  // a 100 ms interval, at most 12.
  EXPECT_LE(progress, 2 + took / update::progress_interval);
  EXPECT_EQ(progress_sum(quick.snapshot()), body.size());
  EXPECT_EQ(names.front(), "Started");
  EXPECT_EQ(names.back(), "Finished");
}

TEST_F(TransferLimitsTest, ADownloadUnderTheRateFloorFails) {
  // A floor_window of 1 s and a floor_rate of 4096: a download slower than 4096 bytes a second
  // fails.
  const auto transport =
      trusting({.floor_window = std::chrono::seconds(1), .floor_rate = 4096});  // the stall window stays a minute
  // 512 bytes every 250 ms is 2048 bytes a second, half the floor, and 100,000 bytes would take
  // about 49 s. 4096 bytes every 250 ms is 16,384 a second, and 20,000 bytes come in five pieces.
  struct Case {
    const char* name;
    Reply reply;
    bool taken;
  } cases[] = {
      // 2 KiB a second: far above the stall bound, under the floor.
      {"under the floor",
       Reply{.body = std::string(100'000, 't'), .piece_size = 512, .piece_delay = std::chrono::milliseconds(250)},
       false},
      {"above the floor",
       Reply{.body = std::string(20'000, 't'), .piece_size = 4096, .piece_delay = std::chrono::milliseconds(250)},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/q.tar.gz", c.reply);
    RecordingChannel channel;
    auto body = update::download_archive(server.url("/q.tar.gz"), {}, transport, channel);
    if (c.taken) {
      EXPECT_TRUE(body) << body.error();
    } else {
      ASSERT_FALSE(body);
      // The download fails with slow_download_message even though pieces keep arriving well inside
      // the minute-long stall window.
      EXPECT_EQ(body.error(), update::slow_download_message);
    }
  }
}

// One MemoryBudget of 1 MiB, 1,048,576 bytes, is shared by every download that uses this
// transport.
TEST_F(TransferLimitsTest, DownloadsTogetherMeetTheProcessBound) {
  auto budget = std::make_shared<update::MemoryBudget>(1 << 20);
  const auto transport = trusting({.budget = budget});
  // The first takes its announced 700,000 bytes' room at its head, then stalls.
  server.route("/first",
               Reply{.headers = {{"Content-Length", "700000"}}, .body = std::string(100, 'f'), .stall = true});
  auto cancel = std::make_shared<update::Cancellation>();
  std::promise<std::expected<update::ArchiveBytes, std::string>> first;
  auto first_end = first.get_future();
  // start_download returns at once and hands its result to the callback, which fulfils `first`;
  // `cancel` is kept to stop it later.
  update::start_download(server.url("/first"), {}, transport, std::make_shared<RecordingChannel>(), {}, cancel,
                         [&first](auto result) { first.set_value(std::move(result)); });
  // Waits up to 20 s for the first download's head to reserve its announced 700,000 bytes in the
  // budget.
  for (int i = 0; i < 400 && budget->in_use() < 700'000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(budget->in_use(), 700'000u);

  // 700,000 held plus 700,000 more is 1,400,000 bytes, past 1,048,576. So the second is refused
  // whether its size is announced at the head or only grows as chunks arrive.
  const std::string message = "the update archives downloading and kept would take more than 1 MiB together";
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"announced", Reply{.body = std::string(700'000, 's')}},
      {"unannounced", Reply{.body = std::string(700'000, 's'), .framing = Reply::Framing::chunked}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/second", c.reply);
    RecordingChannel channel;
    auto second = update::download_archive(server.url("/second"), {}, transport, channel);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), message);
  }
  // The second's refusal leaves the first still pending.
  EXPECT_EQ(first_end.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  cancel->cancel();
  auto ended = first_end.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the update was cancelled");
  // Everything given back once the downloads are over.
  for (int i = 0; i < 100 && budget->in_use() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(budget->in_use(), 0u);
}

TEST_F(TransferLimitsTest, StalledDownloadsHoldNoWorker) {
  server.route("/q.tar.gz", Reply{.headers = {{"Content-Length", "100000"}}, .body = "partial", .stall = true});
  std::uint32_t rid = 0;
  auto updater = updater_with({.stall_window = std::chrono::minutes(10)}, rid);
  // More stalled downloads than the shared runtime has workers, over two web views.
  const std::size_t stalled = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8) + 2;
  std::vector<std::shared_ptr<ResourceTable>> webviews = {resources, std::make_shared<ResourceTable>()};
  std::vector<std::shared_ptr<RecordingResponder>> downloads;
  for (std::size_t i = 0; i < stalled; ++i) {
    // Downloads alternate between the two tables, each with a handle of its own from offer_in.
    auto& table = webviews[i % 2];
    downloads.push_back(start(*updater, "download", offer_in(*table), table));
  }
  for (int i = 0; i < 400 && server.hits("/q.tar.gz") < stalled; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // All the requests must have reached the server before the runtime is tried, so each download is
  // truly stalled mid-body.
  ASSERT_EQ(server.hits("/q.tar.gz"), stalled);

  // The workers that serve assets, files and commands are free.
  std::promise<void> ran;
  auto ran_end = ran.get_future();
  // Had every worker been held by a stalled download, this task would not run within 20 s.
  TaskRuntime::shared().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran_end.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The downloads are still unanswered at this point.
  for (const auto& d : downloads) EXPECT_FALSE(d->done);

  // Closing every handle in both tables cancels each download, which then answers with the cancel
  // message.
  for (auto& table : webviews) table->close_all();
  for (const auto& d : downloads) EXPECT_EQ(d->wait(std::chrono::seconds(30)).error(), "the update was cancelled");
}

}  // namespace
}  // namespace quill::test
