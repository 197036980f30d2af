/*
 * Runs move_to_trash against a private home folder that is cleared before each test. The library
 * defaults to Documents/Quillory, unless the settings file names another through a "path" string.
 * A move succeeds only for an existing file whose real path lies inside the library and has a
 * pattern extension. The item then lands in the trash folder with its .trashinfo record. Failures
 * are checked by exact one-line text, in this order: missing file, missing library folder, outside
 * the library, then wrong kind.
 */
#include "commands/move_to_trash.hpp"

#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "test_home.hpp"

namespace quill::commands {
namespace {

namespace fs = std::filesystem;

class MoveToTrash : public ::testing::Test {
 protected:
  // Each test starts from an empty home with only the default library folder present.
  void SetUp() override {
    test::clear_test_home();
    fs::create_directories(library());
  }

  static fs::path home() { return test::test_home(); }
  static fs::path library() { return home() / "Documents/Quillory"; }
  static fs::path bin() { return home() / ".local/share/Trash"; }

  // Creates parent folders and writes in binary, so the text reaches the file byte for byte.
  static fs::path write(const fs::path& path, const std::string& text = "{}") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static void settings(const std::string& text) {
    write(home() / "Library/Application Support/Quillory/library.json", text);
  }
  // A move counts only when both the file and its info record exist in the Bin.
  static bool in_bin(const std::string& name) {
    return fs::exists(bin() / "files" / name) && fs::exists(bin() / "info" / (name + ".trashinfo"));
  }
  // Reduces the result to "<moved>" on success, otherwise to the error text.
  static std::string failure(const std::string& path) {
    auto result = move_to_trash(path);
    return result ? "<moved>" : result.error();
  }
};

constexpr const char* outside_message = "only a file in the library folder can be put in the Bin";
constexpr const char* kind_message = "only a pattern or block file can be put in the Bin";

// Extensions compare case-insensitively and only the last one counts. Leading dots in a name do
// not matter.
TEST_F(MoveToTrash, MovesPatternFilesOfAnyExtensionCase) {
  for (const char* name : {"a.quillory", "B.QUILLORY", "c.CreaseMark", "d.tamsel", "..e.quillory", "f.old.tamsel"}) {
    auto file = write(library() / "Patterns" / name);
    EXPECT_EQ(failure(file), "<moved>") << name;
    EXPECT_FALSE(fs::exists(file)) << name;
    EXPECT_TRUE(in_bin(name)) << name;
  }
}

// Refused: a bare extension, a directory named like a pattern, no extension, extra text after the
// extension, an empty extension and a longer one. Nothing is moved, so the Bin folder is never
// created.
TEST_F(MoveToTrash, RefusesWhatIsNoPatternFile) {
  write(library() / "x.quillory/inner.quillory");
  for (const char* name : {".quillory", "x.quillory", "notes.txt", "quillory", "a.quillory.bak", "a.", "a.quilloryx"}) {
    auto path = library() / name;
    if (!fs::exists(path)) write(path);
    EXPECT_EQ(failure(path), kind_message) << name;
    EXPECT_TRUE(fs::exists(path)) << name;
  }
  // The library folder itself is inside but no file.
  EXPECT_EQ(failure(library()), kind_message);
  EXPECT_FALSE(fs::exists(bin()));
}

// The real path decides. A link in the library pointing outside is refused. A link from outside to
// a library file moves the target and leaves the link behind.
TEST_F(MoveToTrash, FollowsLinksToWhereTheFileReallyLies) {
  auto target = write(library() / "linked.quillory");
  fs::create_directories(home() / "elsewhere");
  fs::create_symlink(target, home() / "elsewhere/link.quillory");
  auto outside = write(home() / "outside.quillory");
  fs::create_symlink(outside, library() / "escape.quillory");

  EXPECT_EQ(failure(library() / "escape.quillory"), outside_message);
  EXPECT_TRUE(fs::exists(outside));

  EXPECT_EQ(failure(home() / "elsewhere/link.quillory"), "<moved>");
  EXPECT_TRUE(in_bin("linked.quillory"));
  EXPECT_TRUE(fs::is_symlink(home() / "elsewhere/link.quillory"));  // the link stays, dangling
  EXPECT_FALSE(fs::exists(target));
}

// These folders share the library's string prefix yet count as outside. Containment is therefore
// decided by whole path components.
TEST_F(MoveToTrash, ContainmentIsByWholeComponents) {
  auto sibling = write(home() / "Documents/Quillory old/p.quillory");
  auto prefix = write(home() / "Documents/Quillory2/p.quillory");
  EXPECT_EQ(failure(sibling), outside_message);
  EXPECT_EQ(failure(prefix), outside_message);
  // A system file outside the library is refused as outside before its kind is checked.
  EXPECT_EQ(failure("/etc/hostname"), outside_message);
  EXPECT_TRUE(fs::exists(sibling) && fs::exists(prefix));
}

// "." and ".." are resolved before the containment check.
TEST_F(MoveToTrash, RedundantPartsAreResolvedFirst) {
  write(library() / "one.quillory");
  write(library() / "two.quillory");
  fs::create_directories(library() / "sub");
  EXPECT_EQ(failure(library().string() + "/./one.quillory"), "<moved>");
  EXPECT_EQ(failure(library().string() + "/sub/../two.quillory"), "<moved>");
  EXPECT_TRUE(in_bin("one.quillory") && in_bin("two.quillory"));
}

// A missing file is reported with the system error text before the missing library is noticed. A
// relative path is quoted as given. A path with an embedded NUL keeps that byte in the
// 37-character message.
TEST_F(MoveToTrash, MissingPathFailsBeforeTheLibraryIsLookedAt) {
  settings(R"({"path": "/no/such/library"})");
  std::string missing = (library() / "gone.quillory").string();
  EXPECT_EQ(failure(missing), "can't find " + missing + ": No such file or directory");
  EXPECT_EQ(failure("relative/../gone.quillory"), "can't find relative/../gone.quillory: No such file or directory");
  EXPECT_EQ(failure(std::string("/tmp/a\0b", 8)), std::string("can't find /tmp/a\0b: Invalid argument", 37));
}

// Settings that yield no usable path string fall back to the default library. This covers: missing
// key, blank string, wrong types, a non-object, trailing text, a non-UTF-8 byte, an empty file,
// nesting too deep to parse, and a folder where the file belongs.
TEST_F(MoveToTrash, UnusableSettingsFallBackToTheDefaultFolder) {
  const std::string cases[] = {
      R"({"app": "quillory"})",
      R"({"app": "quillory", "path": "   "})",
      R"({"path": 7})",
      R"({"path": null})",
      R"(["path"])",
      R"({"path": "/elsewhere"} trailing)",
      "{\"path\": \"/elsewhere\xff\"}",
      "",
      // Deeper than any JSON the host takes in.
      R"({"path": "/elsewhere", "deep": )" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  int n = 0;
  for (const auto& text : cases) {
    settings(text);
    // A fresh name for each case keeps earlier moves from colliding in the Bin.
    auto name = "p" + std::to_string(n++) + ".quillory";
    EXPECT_EQ(failure(write(library() / name)), "<moved>") << text;
  }
  fs::remove_all(home() / "Library");
  fs::create_directories(home() /
                         "Library/Application Support/Quillory/library.json");  // a folder, unreadable as a file
  EXPECT_EQ(failure(write(library() / "last.quillory")), "<moved>");
}

// Surrounding whitespace is trimmed, including the escaped tab, newline and ideographic space. The
// trimmed path fully replaces the default, so files in the default folder become outside.
TEST_F(MoveToTrash, SettingsPathIsTrimmedAndUsedUnchanged) {
  auto other = home() / "Sewing/Library";
  fs::create_directories(other);
  settings(R"({"app": "quillory", "path": "  )" + other.string() + "/\\t\\n\\u3000 \"}");
  EXPECT_EQ(failure(write(library() / "default.quillory")), outside_message);
  EXPECT_EQ(failure(write(other / "p.quillory")), "<moved>");

  // A leading "~" is taken literally, so the named folder does not exist and the call fails on the
  // library.
  settings(R"({"path": "~/Documents/Quillory"})");  // no "~" expansion
  EXPECT_EQ(failure(write(library() / "tilde.quillory")).rfind("can't find the library folder: ", 0), 0u);
}

// A configured library that is missing fails every call, even for files in the default folder.
// With the settings removed, a missing default folder fails too.
TEST_F(MoveToTrash, MissingLibraryFolderFailsEveryCall) {
  settings(R"({"path": "/no/such/library"})");
  auto file = write(library() / "p.quillory");
  EXPECT_EQ(failure(file), "can't find the library folder: No such file or directory");
  fs::remove_all(home() / "Library");
  fs::remove_all(library());
  auto stray = write(home() / "Documents/p.quillory");
  EXPECT_EQ(failure(stray), "can't find the library folder: No such file or directory");
  // This is the stray file under Documents, which must still be in place.
  EXPECT_TRUE(fs::exists(file.parent_path().parent_path() / "p.quillory"));
}

// Uses a library on /dev/shm so that only the trash step fails; the test is skipped without a
// writable /dev/shm. The folder is removed before the checks run. The message must name the
// resolved path without "/./" and stay on one line.
TEST_F(MoveToTrash, BinFailureNamesTheResolvedPath) {
  // A tmpfs away from home is a system-internal mount, where the Bin refuses items.
  struct statfs info {};
  if (statfs("/dev/shm", &info) != 0 || access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  std::string pattern = "/dev/shm/quill-library-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern.data()));
  fs::path folder = pattern;
  auto file = write(folder / "p.quillory");
  settings(R"({"path": ")" + folder.string() + R"("})");
  auto message = failure(folder.string() + "/./p.quillory");
  fs::remove_all(folder);
  EXPECT_EQ(message.rfind("couldn't put " + file.string() + " in the Bin: ", 0), 0u) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// trash_error_text prefixes the path and turns newlines in the reason into spaces.
TEST(TrashErrorText, IsOneLineNamingThePath) {
  EXPECT_EQ(trash_error_text("/lib/p.quillory", "Trashing on system internal mounts is not supported"),
            "couldn't put /lib/p.quillory in the Bin: Trashing on system internal mounts is not supported");
  EXPECT_EQ(trash_error_text("/p.quillory", "two\nlines"), "couldn't put /p.quillory in the Bin: two lines");
}

}  // namespace
}  // namespace quill::commands
