/*
 * Checks the version command's answer. Fixture os-release files go through system_version_output,
 * and version_answer reduces the result to an optional string. The cases cover names kept as
 * written, files that give no answer, fallback to a later file, a prefix joined after trimming,
 * and os_release_value on broken input.
 */
#include "commands/os_version.hpp"

#include <gtest/gtest.h>

#include <array>

#include "platform/os_release.hpp"

namespace quill::commands {
namespace {

const std::filesystem::path fixtures = QUILL_SOURCE_DIR "/tests/fixtures/os-release";

std::optional<std::string> answer_for(std::initializer_list<const char*> names) {
  std::vector<std::filesystem::path> files;
  for (auto n : names) files.push_back(fixtures / n);
  return version_answer(platform::system_version_output(files));
}

TEST(OsVersion, AnswersPrettyNameAsItStands) {
  struct Case {
    const char* file;
    std::optional<std::string> answer;
  } cases[] = {
      {"normal", "Debian GNU/Linux 12 (bookworm)"},
      {"trailing-newline", "Quillux 3"},
      {"quoting", "Say \"hi\" \\ $HOME & more words"},
      {"empty", std::nullopt},
      {"blank", std::nullopt},
      {"non-utf8", std::nullopt},
      {"no-pretty-name", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_for({c.file}), c.answer) << c.file;
}

TEST(OsVersion, FallsBackOnlyWhenTheFirstFileIsMissing) {
  EXPECT_EQ(answer_for({"missing", "normal"}), "Debian GNU/Linux 12 (bookworm)");
  // A first file that exists but has no PRETTY_NAME gives no answer, rather than falling through
  // to the next file.
  EXPECT_EQ(answer_for({"no-pretty-name", "normal"}), std::nullopt);
}

TEST(OsVersion, PrefixIsAddedAfterTrimming) {
  EXPECT_EQ(version_answer(platform::SystemVersionOutput{"12.7.1\n", "macOS "}), "macOS 12.7.1");
  // White space alone trims to nothing, so there is no answer and no lone prefix.
  EXPECT_EQ(version_answer(platform::SystemVersionOutput{" \n", "macOS "}), std::nullopt);
}

TEST(OsRelease, MalformedQuotingGivesNoValue) {
  EXPECT_EQ(platform::os_release_value("PRETTY_NAME=\"open\n", "PRETTY_NAME"), std::nullopt);
  EXPECT_EQ(platform::os_release_value("PRETTY_NAME='open", "PRETTY_NAME"), std::nullopt);
  // Keys must match whole: neither PRETTY_NAMES nor XPRETTY_NAME counts as PRETTY_NAME.
  EXPECT_EQ(platform::os_release_value("PRETTY_NAMES=x\nXPRETTY_NAME=y", "PRETTY_NAME"), std::nullopt);
  EXPECT_EQ(platform::os_release_value("PRETTY_NAME=a\r\n", "PRETTY_NAME"), "a");
}

}  // namespace
}  // namespace quill::commands
