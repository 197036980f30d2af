// Every key the permission table lets the page call reaches a service that
// knows the command: none is answered "Command ... not found" or "plugin ...
// not found". Called from the real page with an argument object no command
// expects; the answer may be a value or an argument error.
#include <gtest/gtest.h>

#include <set>

#include "answering_presenter.hpp"
#include "permissions/permission_table.hpp"
#include "shell/services/dialog.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/process_service.hpp"
#include "shell/services/updater_service.hpp"
#include "support/app_harness.hpp"

namespace quill {
namespace {

// Keys whose call would end the test's own process or window, take over the
// pointer or the screen, or reach out to the network.
const std::set<std::string> not_called = {
    "plugin:process|restart",
    "plugin:window|close",
    "plugin:window|set_fullscreen",
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
    "plugin:webview|internal_toggle_devtools",
    "plugin:updater|check",
};

TEST(EveryAllowedKey, ReachesAServiceThatKnowsIt) {
  auto closes_every_dialog = std::make_shared<test::AnsweringPresenter>();
  closes_every_dialog->answer = [](const json&) { return json(); };
  test::HarnessOptions options;
  options.services.push_back(std::make_unique<services::DialogService>(closes_every_dialog));
  options.services.push_back(std::make_unique<services::FsService>());
  options.services.push_back(std::make_unique<services::OpenerService>());
  options.services.push_back(std::make_unique<services::UpdaterService>());
  options.services.push_back(std::make_unique<services::ProcessService>());
  test::AppHarness harness(std::move(options));

  auto table = permissions::build_permission_table();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->allowed.size(), 119u);
  json keys = json::array();
  for (const auto& [key, entries] : table->allowed)
    if (!not_called.contains(key)) keys.push_back(key);

  auto answers = harness.eval("const keys = " + keys.dump() + R"(;
    const answers = {};
    for (const key of keys) {
      try { await window.__SHELL__.invoke(key, {unexpected: true}); answers[key] = 'answered'; }
      catch (e) { answers[key] = typeof e === 'string' ? e : JSON.stringify(e); }
    }
    return answers;
  )");
  ASSERT_TRUE(answers.is_object()) << answers.dump();
  EXPECT_EQ(answers.size(), keys.size());
  for (const auto& [key, answer] : answers.items()) {
    auto text = answer.get<std::string>();
    EXPECT_EQ(text.find("not found"), std::string::npos) << key << ": " << text;
    EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << key << ": " << text;
  }
}

}  // namespace
}  // namespace quill
