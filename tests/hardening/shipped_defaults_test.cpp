// Values every other test replaces with small or private ones, checked once
// as the host ships them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/resource_table.hpp"
#include "platform/descriptors.hpp"
#include "shell/call_body.hpp"
#include "shell/services/tray.hpp"
#include "shell/services/updater_service.hpp"
#include "update/download.hpp"
#include "update/install.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The body limit is 1 << 30 = 1,073,741,824 bytes. read_call_body pulls pieces through the reader
// it is given, and each piece reports how many bytes it filled.
TEST(ShippedDefaults, TheBridgeRefusesABodyOverOneGiBAndArgumentsOver64MiB) {
  EXPECT_EQ(max_call_body, std::size_t{1} << 30);
  // Claims a whole piece past the limit at once: refused before any of it is kept.
  auto past_the_limit = [](std::span<char>) -> std::expected<std::size_t, std::string> { return max_call_body + 1; };
  // This body must still be empty after the refusal.
  Body body;
  auto read = read_call_body(past_the_limit, body);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "the call's body is larger than 1 GiB");
  EXPECT_TRUE(body.empty());

  // The arguments limit is 64 << 20 = 67,108,864 bytes. A text one byte past it, all spaces, is
  // refused with the size message rather than a parse error.
  EXPECT_EQ(max_call_arguments, std::size_t{64} << 20);
  std::string text(max_call_arguments + 1, ' ');
  EXPECT_EQ(parse_call_arguments(text).error(), "the call's arguments are larger than 64 MiB");
}

// LargeCalls::process() is one count for the whole process. take(owner) counts per owner object
// and in all. With two slots held for `one`, a third for it is refused. After two more are taken
// for `two`, a fresh owner is refused by the total of four.
TEST(ShippedDefaults, TwoLargeCallsPerWindowAndFourInAllAreReceivedAtOnce) {
  auto& calls = LargeCalls::process();
  // Holding the slots here keeps them taken for the rest of the test.
  std::vector<LargeCalls::Slot> held;
  auto one = std::make_shared<int>();
  for (int i = 0; i < 2; ++i) held.push_back(std::move(*calls.take(one)));
  EXPECT_EQ(calls.take(one).error(), "too many large calls at once: 2 from this window are still being received");
  auto two = std::make_shared<int>();
  for (int i = 0; i < 2; ++i) held.push_back(std::move(*calls.take(two)));
  EXPECT_EQ(calls.take(std::make_shared<int>()).error(), "too many large calls at once: 4 are still being received");
}

// Shipped transfer bounds: the manifest must arrive within 2 minutes, and a download averaging
// under 1024 bytes a second over 5 minutes is ended. Each message states the same numbers as the
// values.
TEST(ShippedDefaults, UpdateTransfersEndTricklesAndShareOneGiB) {
  const update::Transport transport;
  EXPECT_EQ(transport.check_window, std::chrono::minutes(2));
  EXPECT_EQ(update::check_timeout_message, "the update server did not send its manifest within 2 minutes");
  EXPECT_EQ(transport.floor_window, std::chrono::minutes(5));
  EXPECT_EQ(transport.floor_rate, 1024u);
  EXPECT_EQ(update::slow_download_message, "the update server sent less than 1 KiB a second for 5 minutes");
  // Every transport shares the one process-wide memory budget of 1 GiB, rather than holding a
  // budget of its own.
  ASSERT_EQ(transport.budget, update::MemoryBudget::process());
  EXPECT_EQ(transport.budget->limit(), std::uint64_t{1} << 30);
  EXPECT_EQ(update::budget_message(transport.budget->limit()),
            "the update archives downloading and kept would take more than 1 GiB together");
  EXPECT_EQ(services::max_update_calls, 8u);
  EXPECT_EQ(services::too_many_calls_message, "too many update calls at once (at most 8 for one page)");
}

TEST(ShippedDefaults, APageKeepsTraysHandlesAndDescriptorsWithinBounds) {
  EXPECT_EQ(platform::descriptor_reserve, 64u);
  EXPECT_EQ(services::max_trays, 32u);
  EXPECT_EQ(ResourceTable::max_resources, 16384u);
}

// The install folders are TMPDIR, or /tmp when TMPDIR is unset or empty, followed by /var/tmp.
// When TMPDIR is already /var/tmp, that folder appears once.
TEST(ShippedDefaults, InstallTriesVarTmpAfterTheTemporaryFolder) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::vector<fs::path> folders;
  } cases[] = {
      {std::nullopt, {"/tmp", "/var/tmp"}},
      {"", {"/tmp", "/var/tmp"}},
      {"/srv/scratch", {"/srv/scratch", "/var/tmp"}},
      {"/var/tmp", {"/var/tmp"}},
  };
  // The caller's TMPDIR is kept so it can be put back after the cases.
  std::optional<std::string> kept;
  if (const char* tmpdir = std::getenv("TMPDIR")) kept = tmpdir;
  // A null value unsets TMPDIR rather than setting it to empty; the empty-string case sets it
  // explicitly.
  auto set = [](const std::optional<std::string>& value) {
    if (value)
      setenv("TMPDIR", value->c_str(), 1);
    else
      unsetenv("TMPDIR");
  };
  // The application path does not exist; in these cases the folders follow TMPDIR alone.
  auto ops = update::InstallOps::system("/nonexistent/Quillory.app/Contents/MacOS/quillory");
  for (const auto& c : cases) {
    set(c.tmpdir);
    // The failure text names the unset case "(unset)".
    EXPECT_EQ(ops.temp_folders(), c.folders) << c.tmpdir.value_or("(unset)");
  }
  set(kept);
}

}  // namespace
}  // namespace quill
