// os_version and move_to_trash called from the page of the real window.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/os_version.hpp"
#include "support/shared_app.hpp"
#include "test_home.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// All tests share one running app and call commands through the page's bridge. Arguments and
// answers therefore cross JSON exactly as the page sees them.
class CommandsFromThePage : public test::SharedAppTest {
 protected:
  // Embeds the command and args as JSON literals in a script that awaits the bridge's invoke. A
  // failed command comes back as an object with an "error" message.
  static json call(const std::string& command, const json& args) {
    return harness->eval("return await window.__SHELL__.invoke(" + json(command).dump() + ", " + args.dump() + ")");
  }
};

TEST_F(CommandsFromThePage, OsVersionAnswersNullOrTheSystemsText) {
  auto expected = commands::os_version();
  EXPECT_EQ(call("os_version", json::object()), expected ? json(*expected) : json(nullptr));
  // Command names are case-sensitive, so the upper-case name is not found.
  EXPECT_EQ(call("OS_VERSION", json::object()), json({{"error", "Command OS_VERSION not found"}}));
}

TEST_F(CommandsFromThePage, MoveToTrashAnswersNullOrItsMessage) {
  auto library = test::test_home() / "Documents/Quillory";
  fs::create_directories(library);
  auto file = library / "Skirt.quillory";
  std::ofstream(file) << "{}";

  EXPECT_EQ(call("move_to_trash", {{"path", file.string()}}), json(nullptr));
  EXPECT_FALSE(fs::exists(file));
  // The file lands in files/ of the trash folder under the test home.
  EXPECT_TRUE(fs::exists(test::test_home() / ".local/share/Trash/files/Skirt.quillory"));

  // The file is already gone, so the second call fails on the lookup.
  EXPECT_EQ(call("move_to_trash", {{"path", file.string()}}),
            json({{"error", "can't find " + file.string() + ": No such file or directory"}}));
  std::ofstream(library / "notes.txt") << "x";
  EXPECT_EQ(call("move_to_trash", {{"path", (library / "notes.txt").string()}}),
            json({{"error", "only a pattern or block file can be put in the Bin"}}));
  // A non-string path is rejected during argument parsing. Only the message prefix is fixed.
  auto wrong_type = call("move_to_trash", {{"path", 3}});
  ASSERT_TRUE(wrong_type["error"].is_string()) << wrong_type;
  EXPECT_TRUE(wrong_type["error"].get<std::string>().starts_with("invalid args `path` for command `move_to_trash`: "));
}

}  // namespace
}  // namespace quill
