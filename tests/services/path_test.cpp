// The path service as the page calls it: path arithmetic, and the base folders
// on a temporary home, read afresh on every call.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.hpp"
#include "platform/running_process.hpp"
#include "shell/application.hpp"
#include "support/shared_app.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

class PathTest : public test::SharedAppTest {
 protected:
  // Calls "plugin:path|<command>" and gives {ok: value} or {error: message}.
  static json call(const std::string& command, const json& args) {
    // The args are spliced into the script as a JSON literal; a thrown invoke becomes {error}.
    return harness->eval("try { return {ok: await window.__SHELL__.invoke('plugin:path|" + command + "', " +
                         args.dump() + ")}; } catch (e) { return {error: e}; }");
  }
};

struct Case {
  std::string command;
  json args;
  // Every error case is an object and every success value is not, which is how the loops tell them
  // apart.
  json expected;  // the value, or {"error": <text>}
};

TEST_F(PathTest, ArithmeticFollowsPosixRules) {
  // Relative paths in `resolve` start from the process's working directory, so that directory is
  // captured for the expected value.
  auto cwd = std::filesystem::current_path();
  // join drops "..", "." and the trailing slash: "/a" + "b/../c" + "./d/" gives /a/c/d. A later
  // absolute segment such as "/b" starts over. basename strips `ext` only when something remains,
  // so ".txt" stays ".txt".
  const std::vector<Case> cases = {
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", ".txt"}, {"ext", ".txt"}}, ".txt"},
      {"basename", {{"path", "/"}}, {{"error", "Couldn't get the basename of /"}}},
      {"basename", {{"path", "a/.."}}, {{"error", "Couldn't get the basename of a/.."}}},
      {"basename",
       json::object(),
       {{"error", "invalid args `path` for command `basename`: command basename missing required key path"}}},
      {"dirname", {{"path", "/a/b/c"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "c"}}, "."},
      {"dirname", {{"path", "/"}}, {{"error", "Couldn't get the parent folder of /"}}},
      {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", {{"path", "/home/.bashrc"}}, {{"error", "Couldn't get the extension of /home/.bashrc"}}},
      {"extname", {{"path", "a/b."}}, {{"error", "Couldn't get the extension of a/b."}}},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"join", {{"paths", {"/a", "b/../c", "./d/"}}}, "/a/c/d"},
      {"join", {{"paths", {"a", "/b", "c"}}}, "/b/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"join",
       {{"paths", "a"}},
       {{"error",
         "invalid args `paths` for command `join`: "
         "[json.exception.type_error.302] type must be array, but is string"}}},
      {"normalize", {{"path", "/a//b/./../c/"}}, "/a/c"},
      {"normalize", {{"path", "../a/.."}}, ".."},
      {"normalize", {{"path", "/../a"}}, "/a"},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"paths", {"x", "../y"}}}, (cwd / "y").lexically_normal().string()},
      {"resolve", {{"paths", {"/etc", "passwd"}}}, "/etc/passwd"},
  };
  for (const auto& c : cases) {
    auto got = call(c.command, c.args);
    // Errors are compared whole; a success value is compared wrapped as {ok: value}.
    if (c.expected.is_object())
      EXPECT_EQ(got, c.expected) << c.command << " " << c.args.dump();
    else
      EXPECT_EQ(got, (json{{"ok", c.expected}})) << c.command << " " << c.args.dump();
  }
}

TEST_F(PathTest, BaseDirectoriesFollowTheHostLayoutAndTheUserDirsFile) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", home.path().string());
  // Points the config folder into the temporary home, so user-dirs.dirs is read from there.
  test::ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "conf").string());
  // $HOME is expanded and an absolute path is used as given. The unquoted relative entry is
  // ignored, so music falls back to h/Music in the "Audio" case.
  home.write("conf/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
             "XDG_MUSIC_DIR=relative/not/quoted\n");
  const std::string h = home.path().string();
  // The app's own folders add its identifier under the Library layout.
  const std::string app = h + "/Library/Application Support/com.kestrelbyte.drafting";
  auto exe = platform::running_executable();
  ASSERT_TRUE(exe);
  // Numeric and named forms are both accepted; 21 and "Home", and 14 and "AppConfig", resolve
  // alike. A `path` is appended and then normalized, so "connection/../x.json" gives app/x.json.
  const std::vector<Case> cases = {
      {"resolve_directory", {{"directory", 21}}, h},
      {"resolve_directory", {{"directory", "Home"}}, h},
      {"resolve_directory", {{"directory", "document"}}, h + "/Documents"},
      {"resolve_directory", {{"directory", 6}, {"path", "Quillory/Patterns"}}, h + "/Documents/Quillory/Patterns"},
      {"resolve_directory", {{"directory", 4}}, h + "/Library/Application Support"},
      {"resolve_directory", {{"directory", 14}}, app},
      {"resolve_directory", {{"directory", "AppConfig"}}, app},
      {"resolve_directory", {{"directory", 14}, {"path", "connection/../x.json"}}, app + "/x.json"},
      {"resolve_directory", {{"directory", 16}}, h + "/Library/Caches/com.kestrelbyte.drafting"},
      {"resolve_directory", {{"directory", 17}}, h + "/Library/Logs/com.kestrelbyte.drafting"},
      {"resolve_directory", {{"directory", 18}}, h + "/Schreibtisch"},
      {"resolve_directory", {{"directory", 7}}, "/srv/downloads"},
      {"resolve_directory", {{"directory", "Audio"}}, h + "/Music"},
      {"resolve_directory", {{"directory", 8}}, h + "/Pictures"},
      {"resolve_directory", {{"directory", 12}}, platform::temp_folder()},
      {"resolve_directory", {{"directory", 11}}, (exe->parent_path() / "../Resources").lexically_normal().string()},
      {"resolve_directory", {{"directory", 19}}, exe->parent_path().string()},
      {"resolve_directory",
       {{"directory", 0}},
       {{"error", "invalid args `directory` for command `resolve_directory`: unknown base directory 0"}}},
      {"resolve_directory",
       {{"directory", "Nowhere"}},
       {{"error", "invalid args `directory` for command `resolve_directory`: unknown base directory \"Nowhere\""}}},
  };
  for (const auto& c : cases) {
    auto got = call(c.command, c.args);
    if (c.expected.is_object())
      EXPECT_EQ(got, c.expected) << c.args.dump();
    else
      EXPECT_EQ(got, (json{{"ok", c.expected}})) << c.args.dump();
  }

  // A changed file and a changed home are seen at once.
  home.write("conf/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(call("resolve_directory", {{"directory", 18}}), (json{{"ok", h + "/Bureau"}}));
  test::TempDir other;
  // HOME is read again per call, so the new value shows at once.
  test::ScopedEnv other_env("HOME", other.path().string());
  EXPECT_EQ(call("resolve_directory", {{"directory", 21}}), (json{{"ok", other.path().string()}}));
  // A home that is not UTF-8 can't be answered as text; the host stays up.
  test::ScopedEnv bad_env("HOME", "/home/caf\xe9");
  EXPECT_EQ(call("resolve_directory", {{"directory", 21}}), (json{{"error", "the path is not valid UTF-8"}}));
  // The service keeps answering after that refusal.
  EXPECT_EQ(call("join", {{"paths", {"a", "b"}}}), (json{{"ok", "a/b"}}));
}

}  // namespace
}  // namespace quill
