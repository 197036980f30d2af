// Values every other test replaces with small or private ones, checked once
// as the host ships them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/call_body.hpp"
#include "update/install.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(ShippedDefaults, TheBridgeRefusesABodyOverOneGiB) {
  EXPECT_EQ(max_call_body, std::size_t{1} << 30);
  // Claims a whole piece past the limit at once: refused before any of it is kept.
  auto past_the_limit = [](std::span<char>) -> std::expected<std::size_t, std::string> { return max_call_body + 1; };
  auto body = read_call_body(past_the_limit);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "the call's body is larger than 1 GiB");
}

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
  std::optional<std::string> kept;
  if (const char* tmpdir = std::getenv("TMPDIR")) kept = tmpdir;
  auto set = [](const std::optional<std::string>& value) {
    if (value)
      setenv("TMPDIR", value->c_str(), 1);
    else
      unsetenv("TMPDIR");
  };
  auto ops = update::InstallOps::system("/nonexistent/Quillory.app/Contents/MacOS/quillory");
  for (const auto& c : cases) {
    set(c.tmpdir);
    EXPECT_EQ(ops.temp_folders(), c.folders) << c.tmpdir.value_or("(unset)");
  }
  set(kept);
}

}  // namespace
}  // namespace quill
