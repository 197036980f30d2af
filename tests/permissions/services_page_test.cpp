// The fs, opener and resources services called from the page of the real
// window, against a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording_launcher.hpp"
#include "shell/application.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/resources.hpp"
#include "support/app_harness.hpp"
#include "support/temp_dir.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::RecordingLauncher;

class ServicesFromThePage : public testing::Test {
 protected:
  // The harness is built last on purpose: the scope's roots are taken when the app starts, so HOME
  // must already point into the temporary directory and the library and .ssh folders must already
  // exist before it is made.
  static void SetUpTestSuite() {
    tmp = new test::TempDir();
    home_env = new test::ScopedEnv("HOME", (tmp->path() / "home").string());
    fs::create_directories(tmp->path() / "home/Documents/Quillory");
    // An .ssh folder is created so the refusal test can check that a file under it is never made.
    fs::create_directories(tmp->path() / "home/.ssh");
    // The fixture keeps its own pointer to the launcher given to the opener service, so tests can
    // read back which opener calls got through.
    launcher = std::make_shared<RecordingLauncher>();
    test::HarnessOptions options;
    options.services.push_back(std::make_unique<services::FsService>());
    options.services.push_back(std::make_unique<services::OpenerService>(launcher));
    options.services.push_back(std::make_unique<services::ResourcesService>());
    harness = new test::AppHarness(std::move(options));
  }
  // Teardown runs in reverse order of creation: the app goes first, then HOME is restored, then
  // the temporary tree is removed.
  static void TearDownTestSuite() {
    delete harness;
    delete home_env;
    delete tmp;
  }

  // Runs `body` in the page with `S` (the bridge) and `lib` (the library folder) defined.
  static json run(const std::string& body, std::string_view window = "main") {
    // The library path is JSON-encoded with dump() so it reaches the script as a quoted string
    // literal, with any quotes or backslashes escaped.
    auto lib = (tmp->path() / "home/Documents/Quillory").string();
    // The prelude goes before `body`, so `body` runs as the rest of one async function body and
    // can use await and return. `window` picks the page that runs it, and the ACL checks differ by
    // window label.
    return harness->eval("const S = window.__SHELL__; const lib = " + json(lib).dump() + ";\n" + body, window);
  }
  static fs::path home() { return tmp->path() / "home"; }

  static inline test::TempDir* tmp = nullptr;
  static inline test::ScopedEnv* home_env = nullptr;
  static inline std::shared_ptr<RecordingLauncher> launcher;
  static inline test::AppHarness* harness = nullptr;
};

TEST_F(ServicesFromThePage, WritesReadsListsMovesAndRemoves) {
  // The mkdir is recursive, so it creates two nested levels under a hidden folder. The dot-named
  // temporary file is then renamed inside the scope, and the read happens after the rename.
  auto result = run(R"(
    await S.invoke('plugin:fs|mkdir', {path: lib + '/.quillory-history/a/b', options: {recursive: true}});
    await S.invoke('plugin:fs|write_text_file', {path: lib + '/.skirt.tmp', contents: 'héllo'});
    await S.invoke('plugin:fs|rename', {oldPath: lib + '/.skirt.tmp', newPath: lib + '/skirt.quillory'});
    const text = await S.invoke('plugin:fs|read_text_file', {path: lib + '/skirt.quillory'});
    await S.invoke('plugin:fs|write_file', {path: lib + '/raw.bin', contents: new Uint8Array([0, 255, 1, 128])});
    const bytes = await S.invoke('plugin:fs|read_file', {path: lib + '/raw.bin'});
    const names = (await S.invoke('plugin:fs|read_dir', {path: lib})).map(e => e.name + (e.isDirectory ? '/' : '')).sort();
    await S.invoke('plugin:fs|remove', {path: lib + '/raw.bin'});
    await S.invoke('plugin:fs|remove', {path: lib + '/.quillory-history', options: {recursive: true}});
    const gone = await S.invoke('plugin:fs|exists', {path: lib + '/raw.bin'});
    return {text, bytes: Array.from(bytes), isBytes: bytes instanceof Uint8Array, names, gone};
  )");
  // 'é' survives as UTF-8 both ways. Listed names are sorted in the page, and directories get a
  // trailing slash. raw.bin is still listed because read_dir runs before the removal, and exists
  // gives false after it.
  EXPECT_EQ(result, json({{"text", "héllo"},
                          {"bytes", {0, 255, 1, 128}},
                          {"isBytes", true},
                          {"names", {".quillory-history/", "raw.bin", "skirt.quillory"}},
                          {"gone", false}}));
  // The host checks that the recursive remove took the whole nested tree away.
  EXPECT_FALSE(fs::exists(home() / "Documents/Quillory/.quillory-history"));
  // The renamed file holds the text on disk, not only as the page saw it.
  EXPECT_EQ(test::read_file(home() / "Documents/Quillory/skirt.quillory"), "héllo");
}

TEST_F(ServicesFromThePage, FileHandlesWriteUntilClosed) {
  auto result = run(R"(
    const rid = await S.invoke('plugin:fs|open', {path: lib + '/log.txt', options: {write: true, create: true, truncate: true}});
    const n = await S.invoke('plugin:fs|write', {rid, contents: new TextEncoder().encode('one two')});
    await S.invoke('plugin:resources|close', {rid});
    let after;
    try { await S.invoke('plugin:fs|write', {rid, contents: new Uint8Array([1])}); } catch (e) { after = e; }
    return {n, after, ridIsNumber: typeof rid === 'number'};
  )");
  // 7 is the byte count of 'one two' from TextEncoder, so write reports the number of bytes it
  // wrote.
  EXPECT_EQ(result["n"], 7);
  EXPECT_EQ(result["ridIsNumber"], true);
  // Once the resource is closed, its number no longer names a handle. The test matches only the
  // prefix because the message ends with the id, which varies.
  EXPECT_TRUE(result["after"].get<std::string>().starts_with("invalid resource id ")) << result;
  // The bytes written through the handle are on disk after the close.
  EXPECT_EQ(test::read_file(home() / "Documents/Quillory/log.txt"), "one two");
}

TEST_F(ServicesFromThePage, RefusedCallsFailAndTouchNothing) {
  // An absolute path into .ssh checks that the scope refuses a path outside it even with no '..'
  // in it. The '../../' variant climbs from Documents/Quillory up to home.
  auto ssh = (home() / ".ssh/authorized_keys").string();
  auto result = run(R"(
    const attempt = async (cmd, args) => { try { await S.invoke(cmd, args); return 'ran'; } catch (e) { return e; } };
    return [
      await attempt('plugin:fs|write_text_file', {path: lib + '/../../.ssh/authorized_keys', contents: 'k'}),
      await attempt('plugin:fs|write_text_file', {path: )" +
                    json(ssh).dump() + R"(, contents: 'k'}),
      await attempt('plugin:fs|copy_file', {from: 'a', to: 'b'}),
      await attempt('plugin:fs|stat', {path: lib}),
      await attempt('no_such_command', {}),
      await attempt('plugin:opener|open_url', {url: 'http://quillory.app/guide'}),
    ];
  )");
  // The errors echo the path exactly as given, without normalisation, so the expected text keeps
  // the '/../..'.
  auto lib = (home() / "Documents/Quillory").string();
  // copy_file and stat are refused by the ACL before their arguments are looked at, so 'a' and 'b'
  // never act as paths. An unknown command gives a different 'not found' message. An http URL is
  // refused by the opener's scope.
  EXPECT_EQ(result, json({"forbidden path: " + lib + "/../../.ssh/authorized_keys", "forbidden path: " + ssh,
                          "Command plugin:fs|copy_file not allowed by ACL", "Command plugin:fs|stat not allowed by ACL",
                          "Command no_such_command not found", "Not allowed to open url http://quillory.app/guide"}));
  // The refused write left nothing on disk, and the launcher got no call at all.
  EXPECT_FALSE(fs::exists(ssh));
  EXPECT_TRUE(launcher->taken().empty());
}

TEST_F(ServicesFromThePage, OpenerGetsTheCallsScopes) {
  auto pdf = home() / "Documents/Quillory/Releases/Skirt/skirt-A4.pdf";
  fs::create_directories(pdf.parent_path());
  // The PDF is written so the path exists on disk before open_path is called.
  std::ofstream(pdf) << "%PDF";
  auto result = run(R"(
    await S.invoke('plugin:opener|open_path', {path: )" +
                    json(pdf.string()).dump() + R"(});
    await S.invoke('plugin:opener|open_url', {url: 'https://quillory.app/guide/start'});
    await S.invoke('plugin:opener|reveal_item_in_dir', {path: lib});
    return 'done';
  )");
  EXPECT_EQ(result, "done");
  // The launcher records each call as its kind followed by its argument, in the order made. The
  // three entries show that a path, an https URL and a folder to reveal all passed their scopes.
  EXPECT_EQ(launcher->taken(), (std::vector<std::string>{"path " + pdf.string(), "url https://quillory.app/guide/start",
                                                         "reveal " + (home() / "Documents/Quillory").string()}));
}

// The scope's roots stay where they were at start. The page can't move one
// (nor put a link to "/" an unpacked download holds in its place), and when
// something else does, "$DOCUMENT/**" still means that folder, not the disk.
TEST_F(ServicesFromThePage, MovingARootFolderNeverWidensTheScope) {
  const auto docs = home() / "Documents";
  const auto root_link = home() / "Downloads/unpacked/root";
  fs::create_directories(root_link.parent_path());
  // A directory symlink to the filesystem root is made outside Documents. It is used both as a
  // move source and, later, to replace Documents.
  fs::create_directory_symlink("/", root_link);
  // The helper writes a file in the temporary directory, outside home, and returns its path.
  const auto outside = tmp->write("outside/notes.txt", "outside");
  const std::string attempt =
      "const attempt = async (cmd, args) => {"
      " try { await S.invoke(cmd, args); return 'ran'; } catch (e) { return e; } };\n";
  // All four moves are refused: renaming Documents away, renaming the link onto Documents,
  // removing Documents, and renaming its parent. The last error names docs + '/..' as given.
  const auto page_moves = run(attempt + "const docs = " + json(docs.string()).dump() + R"(;
    const link = )" + json(root_link.string()).dump() +
                              R"(;
    return [
      await attempt('plugin:fs|rename', {oldPath: docs, newPath: docs + '-old'}),
      await attempt('plugin:fs|rename', {oldPath: link, newPath: docs}),
      await attempt('plugin:fs|remove', {path: docs, options: {recursive: true}}),
      await attempt('plugin:fs|rename', {oldPath: docs + '/..', newPath: docs + '/../../home-old'}),
    ];
  )");
  EXPECT_EQ(page_moves, json({"forbidden path: " + docs.string(), "forbidden path: " + docs.string(),
                              "forbidden path: " + docs.string(), "forbidden path: " + docs.string() + "/.."}));
  // If the library folder were gone here, the swap below would act on a changed layout, so the
  // test stops.
  ASSERT_TRUE(fs::is_directory(docs / "Quillory"));

  // Another program swaps them.
  fs::rename(docs, home() / "Documents-old");
  // From here Documents is a symlink to the root.
  fs::rename(root_link, docs);
  // `through` rewrites an absolute path to reach the same file through Documents. relative_path()
  // drops the leading '/', so for example '/etc/hostname' becomes home/Documents/etc/hostname.
  const auto through = [&](const fs::path& path) { return (docs / path.relative_path()).string(); };
  const auto made = outside.parent_path() / "made.txt";
  // Reads of system files and of the outside file through the link, a write next to that file, and
  // a baseDir-relative read under Document are all expected to be refused.
  const auto refused = run(attempt + R"(return [
      await attempt('plugin:fs|read_text_file', {path: )" +
                           json(through("/etc/hostname")).dump() + R"(}),
      await attempt('plugin:fs|read_file', {path: )" +
                           json(through("/proc/self/environ")).dump() + R"(}),
      await attempt('plugin:fs|read_text_file', {path: )" +
                           json(through(outside)).dump() + R"(}),
      await attempt('plugin:fs|write_text_file', {path: )" +
                           json(through(made)).dump() + R"(, contents: 'x'}),
      await attempt('plugin:fs|read_text_file', {path: 'Quillory/f.txt', options: {baseDir: 'Document'}}),
    ];
  )");
  // The layout is restored before any check, so a failed expectation still leaves later tests the
  // real folder. fs::remove on a symlink removes the link itself, not its target.
  fs::remove(docs);
  fs::rename(home() / "Documents-old", docs);
  EXPECT_EQ(refused, json({"forbidden path: " + through("/etc/hostname"),
                           "forbidden path: " + through("/proc/self/environ"), "forbidden path: " + through(outside),
                           "forbidden path: " + through(made), "forbidden path: Quillory/f.txt"}));
  // The refused write made no file in the outside folder.
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(ServicesFromThePage, OnlyTheListedWindowsReachTheServices) {
  // Two extra windows are created straight through the app with the same page. Only their labels
  // differ, and the ACL decides by label.
  for (auto label : {"projector", "other"}) {
    config::WindowConfig window;
    window.label = label;
    window.url = "index.html";
    window.title = label;
    ASSERT_TRUE(harness->app().create_window(window));
  }
  const std::string call = "try { return await S.invoke('plugin:fs|exists', {path: lib}); } catch (e) { return e; }";
  // The projector label is allowed to call fs|exists, while 'other' is refused by the ACL.
  EXPECT_EQ(run(call, "projector"), true);
  EXPECT_EQ(run(call, "other"), "Command plugin:fs|exists not allowed by ACL");
}

}  // namespace
}  // namespace quill
