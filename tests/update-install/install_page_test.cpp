// The update road from the page of the real window: check, download_and_install
// with a progress channel, then restart.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "shell/services/process_service.hpp"
#include "shell/services/updater_service.hpp"
#include "support/app_harness.hpp"
#include "support/https_server.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;

// Drives the updater from page script. An old bundle sits on disk, a new one is served over HTTPS
// as a signed tar.gz, and the restart goes to a spawner that only records.
TEST(InstallFromThePage, DownloadsInstallsAndRestarts) {
  TempDir dir;
  MinisignKeys keys;
  HttpsServer server;
  const auto bundle = dir.path() / "Applications/Quillory.app";
  // The two markers let the test tell afterwards whether the bundle at the installed path was
  // replaced.
  make_bundle(bundle, "old");
  make_bundle(dir.path() / "src/Quillory.app", "new");
  const auto archive = tar_gz(dir.path() / "src/Quillory.app");
  const std::string body(archive.begin(), archive.end());
  // The body is served with a piece size of 256 bytes. The later event checks rely on this to see
  // at least one Progress event between Started and Finished.
  server.route("/q.tar.gz", Reply{.body = body, .piece_size = 256});
  json manifest = {{"version", "1.6.0"},
                   {"url", server.url("/q.tar.gz")},
                   {"signature", keys.sign(dir.write("signed", body), "version:1.6.0")}};
  server.route("/latest.json", Reply{.body = manifest.dump()});

  update::UpdaterSettings settings;
  settings.endpoints = {server.url("/latest.json")};
  settings.pubkey = keys.pubkey();
  settings.transport.ca_file = HttpsServer::ca_file();
  // The running version, 1.5.0, is older than the manifest's 1.6.0, so check reports an update and
  // returns its rid.
  auto updater = std::make_unique<services::UpdaterService>(settings, *update::SemVer::parse("1.5.0"));
  services::InstallTarget target;
  // The install target resolves to the test bundle instead of the bundle of the running
  // executable.
  target.bundle = [bundle]() -> std::expected<fs::path, std::string> { return bundle; };
  target.ops = update::InstallOps::system(bundle / "Contents/MacOS/quillory");
  updater->set_install_target(std::move(target));

  auto spawner = std::make_shared<RecordingSpawner>();
  int ended = -1;
  HarnessOptions options;
  options.services.push_back(std::move(updater));
  // RestartEnv takes the executable path, an argv whose first element is the program name, the
  // recording spawner, and an exit callback that stores the status instead of ending the test
  // process.
  options.services.push_back(std::make_unique<services::ProcessService>(update::RestartEnv{
      bundle / "Contents/MacOS/quillory", {"quillory", "--from-test"}, spawner, [&ended](int status) {
        ended = status;
      }}));
  AppHarness harness(std::move(options));

  // The script polls up to 600 times at 50 ms each, about 30 seconds, until the last event is
  // Finished, because channel messages can arrive after download_and_install resolves.
  auto answer = harness.eval(R"(
    const S = window.__SHELL__;
    const update = await S.invoke('plugin:updater|check', {});
    const events = [];
    const onEvent = '__CHANNEL__:' + S.transformCallback((m) => events.push(m));
    const result = await S.invoke('plugin:updater|download_and_install', {onEvent, rid: update.rid});
    for (let i = 0; i < 600 && events.at(-1)?.event !== 'Finished'; ++i) await new Promise((r) => setTimeout(r, 50));
    return {version: update.version, result, events};
  )");
  ASSERT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["version"], "1.6.0");
  EXPECT_TRUE(answer["result"].is_null());
  const auto& events = answer["events"];
  // At least three events are needed: Started, one or more Progress, and Finished.
  ASSERT_GE(events.size(), 3u) << events;
  EXPECT_EQ(events.front(),
            json::parse(R"({"event":"Started","data":{"contentLength":)" + std::to_string(body.size()) + "}}"));
  EXPECT_EQ(events.back(), json::parse(R"({"event":"Finished"})"));
  std::uint64_t total = 0;
  // Every event between the first and the last must be Progress, and their chunkLength values must
  // add up to exactly the body size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, body.size());
  EXPECT_EQ(bundle_marker(bundle), "new");

  // A failed install reaches the page as the message text.
  server.route("/q.tar.gz", Reply{.status = 404});
  auto failed = harness.eval(R"(
    const S = window.__SHELL__;
    const update = await S.invoke('plugin:updater|check', {});
    const onEvent = '__CHANNEL__:' + S.transformCallback(() => {});
    return await S.invoke('plugin:updater|download_and_install', {onEvent, rid: update.rid});
  )");
  // The failure reaches the page as an object with an error key, and the message text is wrapped
  // in backticks.
  EXPECT_EQ(failed, json({{"error", "`Download request failed with status: 404 Not Found`"}}));

  // The restart starts the executable detached with argv minus its first element, then calls the
  // exit callback with 0.
  harness.eval("await window.__SHELL__.invoke('plugin:process|restart'); return null;");
  EXPECT_EQ(ended, 0);
  ASSERT_EQ(spawner->started.size(), 1u);
  EXPECT_EQ(spawner->started[0].first, bundle / "Contents/MacOS/quillory");
  EXPECT_EQ(spawner->started[0].second, std::vector<std::string>{"--from-test"});
}

}  // namespace
}  // namespace quill::test
