#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "core/fd.hpp"
#include "permissions/builtin_scopes.hpp"
#include "shell/services/fs.hpp"
#include "shell/services/resources.hpp"
#include "support/calls.hpp"
#include "support/temp_dir.hpp"

namespace quill::services {
namespace {

namespace fs = std::filesystem;
using test::call_service;
using test::ServiceCall;

// Everything below a folder, links not followed: what a refused call must leave alone.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    out[p.string()] = it->is_symlink()     ? "link:" + fs::read_symlink(p).string()
                      : it->is_directory() ? "dir"
                                           : test::read_file(p);
  }
  return out;
}

class FsServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    docs = home / "Documents";
    data = home / "Library/Application Support";
    for (auto dir : {"Documents/Quillory", "Library/Application Support/Quillory", ".ssh", "code/.git", "bin"})
      fs::create_directories(home / dir);
    tmp.write("home/.ssh/id_rsa", "secret");
    tmp.write("home/code/.git/HEAD", "ref");
    tmp.write("home/bin/backup", "#!/bin/sh\n");
    tmp.write("outside.txt", "outside");
    fs::create_directory_symlink(home / ".ssh", docs / "ssh-link");
    fs::create_symlink(home / ".ssh/id_rsa", docs / "key-link");
    fs::create_symlink(home / ".ssh/new-key", docs / "dangling");
    // The running program, unpacked in the home folder. A second download
    // gets a number in its name: the brackets are no pattern.
    bundle = home / "Downloads/Quillory [1].app";
    tmp.write("home/Downloads/Quillory [1].app/Contents/MacOS/quillory", "program");
    tmp.write("home/Downloads/Quillory [1].app/Contents/MacOS/quillory-swap-helper", "helper");
    tmp.write("home/Downloads/Quillory [1].app/Contents/Info.plist", "plist");
    scopes = *permissions::build_scopes(permissions::program_place((bundle / "Contents/MacOS/quillory").string()));
    service = make_service(false);
  }

  FsAccess access_of(bool literal_dot) {
    FsAccess access;
    access.global = scopes.global.at("fs");
    access.require_literal_leading_dot = literal_dot;
    auto roots = permissions::Roots{home.string(), docs.string(), data.string(), (tmp.path() / "media").string()};
    access.roots = roots;
    return access;
  }
  std::unique_ptr<FsService> make_service(bool literal_dot) {
    return std::make_unique<FsService>(access_of(literal_dot));
  }

  test::Answer call(ServiceCall c) {
    if (c.command == "rename" && !c.scope)
      c.scope = std::make_shared<permissions::CallScope>(std::vector{scopes.command.at(permissions::rename_scope_id)});
    return call_service(*service, std::move(c));
  }

  test::TempDir tmp;
  test::ScopedEnv env{"HOME", (tmp.path() / "home").string()};
  permissions::BuiltinScopes scopes;
  fs::path home, docs, data, bundle;
  std::unique_ptr<FsService> service;
};

TEST_F(FsServiceTest, ReadsWritesListsMovesAndRemoves) {
  auto lib = docs / "Quillory";
  auto note = (lib / "note.txt").string();
  ASSERT_TRUE(call({"write_text_file", {{"path", note}, {"contents", "héllo"}}}).ok);
  EXPECT_EQ(call({"read_text_file", {{"path", note}}}).value(), "héllo");
  ASSERT_TRUE(call({"write_text_file", {{"path", note}, {"contents", "!"}, {"options", {{"append", true}}}}}).ok);
  EXPECT_EQ(test::read_file(note), "héllo!");

  std::string raw("\x00\xff\x01pdf", 6);
  ASSERT_TRUE(call({"write_file", {{"path", (lib / "a.bin").string()}}, "contents", raw}).ok);
  auto read = call({"read_file", {{"path", (lib / "a.bin").string()}}});
  EXPECT_TRUE(read.bytes);
  EXPECT_EQ(read.body, raw);
  EXPECT_FALSE(
      call({"write_file", {{"path", (lib / "none.bin").string()}, {"options", {{"create", false}}}}, "contents", "x"})
          .ok);

  EXPECT_EQ(call({"exists", {{"path", note}}}).value(), true);
  EXPECT_EQ(call({"exists", {{"path", (lib / "nope").string()}}}).value(), false);

  ASSERT_TRUE(
      call({"mkdir", {{"path", (lib / ".quillory-history/a/b").string()}, {"options", {{"recursive", true}}}}}).ok);
  EXPECT_TRUE(fs::is_directory(lib / ".quillory-history/a/b"));
  EXPECT_FALSE(call({"mkdir", {{"path", (lib / "x/y").string()}}}).ok);  // not recursive: the parent is missing

  auto listing = call({"read_dir", {{"path", lib.string()}}}).value();
  std::map<std::string, json> by_name;
  for (auto& e : listing) by_name[e["name"]] = e;
  EXPECT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name[".quillory-history"],
            json({{"name", ".quillory-history"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}));
  EXPECT_EQ(by_name["note.txt"]["isFile"], true);

  // Saves write a dot-named temporary file and rename it over the target.
  auto tmp_file = (lib / ".note.txt.tmp").string();
  ASSERT_TRUE(call({"write_text_file", {{"path", tmp_file}, {"contents", "new"}}}).ok);
  ASSERT_TRUE(call({"rename", {{"oldPath", tmp_file}, {"newPath", note}}}).ok);
  EXPECT_EQ(test::read_file(note), "new");
  ASSERT_TRUE(call({"write_text_file", {{"path", (data / "Quillory/library.json").string()}, {"contents", "{}"}}}).ok);

  EXPECT_FALSE(call({"remove", {{"path", lib.string()}}}).ok);                 // not empty, not recursive
  ASSERT_TRUE(call({"remove", {{"path", (docs / "ssh-link").string()}}}).ok);  // the link, not its target
  EXPECT_TRUE(fs::exists(home / ".ssh/id_rsa"));
  ASSERT_TRUE(call({"remove", {{"path", lib.string()}, {"options", {{"recursive", true}}}}}).ok);
  EXPECT_FALSE(fs::exists(lib));
  EXPECT_EQ(call({"remove", {{"path", note}}}).error(), "failed to remove " + note + ": No such file or directory");
}

TEST_F(FsServiceTest, BaseDirIsJoinedInFrontOfARelativePath) {
  ASSERT_TRUE(
      call({"write_text_file", {{"path", "Quillory/b.txt"}, {"contents", "b"}, {"options", {{"baseDir", "Document"}}}}})
          .ok);
  EXPECT_EQ(test::read_file(docs / "Quillory/b.txt"), "b");
  EXPECT_EQ(call({"read_text_file", {{"path", ".ssh/id_rsa"}, {"options", {{"baseDir", "Home"}}}}}).error(),
            "forbidden path: .ssh/id_rsa");
}

TEST_F(FsServiceTest, FileHandlesWriteUntilClosed) {
  auto resources = std::make_shared<ResourceTable>();
  auto path = (docs / "Quillory/log.txt").string();
  auto opened =
      call({"open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}}, "", "", {}, resources});
  ASSERT_TRUE(opened.ok) << opened.body;
  auto rid = opened.value().get<std::uint32_t>();
  EXPECT_EQ(call({"write", {{"rid", rid}}, "contents", "one ", {}, resources}).value(), 4);
  EXPECT_EQ(call({"write", {{"rid", rid}}, "contents", "two", {}, resources}).value(), 3);
  ResourcesService closer;
  EXPECT_TRUE(call_service(closer, {"close", {{"rid", rid}}, "", "", {}, resources}).ok);
  EXPECT_EQ(test::read_file(path), "one two");
  EXPECT_EQ(call({"write", {{"rid", rid}}, "contents", "x", {}, resources}).error(),
            "invalid resource id " + std::to_string(rid));
  EXPECT_EQ(call_service(closer, {"close", {{"rid", rid}}, "", "", {}, resources}).error(),
            "invalid resource id " + std::to_string(rid));
  EXPECT_EQ(resources->size(), 0u);
}

TEST_F(FsServiceTest, RefusedCallsTouchNothing) {
  auto s = [](const fs::path& p) { return p.string(); };
  // Allowed where it is, denied once moved under Library/Audio.
  tmp.write("home/staged/Plug-Ins/evil.component", "x");
  struct Case {
    ServiceCall call;
    std::string refused;  // the path named in the message
  };
  std::vector<Case> cases = {
      {{"write_text_file", {{"path", s(home / ".ssh/authorized_keys")}, {"contents", "k"}}},
       s(home / ".ssh/authorized_keys")},
      {{"write_text_file", {{"path", s(home / "bin/backup")}, {"contents", "k"}}}, s(home / "bin/backup")},
      {{"write_text_file", {{"path", s(docs / "../.ssh/x")}, {"contents", "k"}}}, s(docs / "../.ssh/x")},
      {{"write_text_file", {{"path", s(docs / "ssh-link/x")}, {"contents", "k"}}}, s(docs / "ssh-link/x")},
      {{"write_file", {{"path", s(docs / "dangling")}}, "contents", "k"}, s(docs / "dangling")},
      {{"read_text_file", {{"path", s(docs / "key-link")}}}, s(docs / "key-link")},
      {{"exists", {{"path", s(tmp.path() / "outside.txt")}}}, s(tmp.path() / "outside.txt")},
      {{"read_dir", {{"path", s(tmp.path())}}}, s(tmp.path())},
      {{"open", {{"path", s(home / "code/.git/HEAD")}, {"options", {{"write", true}, {"truncate", true}}}}},
       s(home / "code/.git/HEAD")},
      {{"mkdir", {{"path", s(home / ".config/x")}, {"options", {{"recursive", true}}}}}, s(home / ".config/x")},
      {{"remove", {{"path", s(home / ".ssh/id_rsa")}}}, s(home / ".ssh/id_rsa")},
      {{"remove", {{"path", s(home / "code")}, {"options", {{"recursive", true}}}}}, s(home / "code")},
      {{"rename", {{"oldPath", s(home / ".ssh/id_rsa")}, {"newPath", s(docs / "id")}}}, s(home / ".ssh/id_rsa")},
      {{"rename", {{"oldPath", s(data / "Quillory")}, {"newPath", s(docs / "Q")}}}, s(data / "Quillory")},
      {{"rename", {{"oldPath", s(docs / "Quillory")}, {"newPath", s(data / "Quillory")}}}, s(data / "Quillory")},
      {{"rename", {{"oldPath", s(home / "code")}, {"newPath", s(docs / "code")}}}, s(home / "code")},
      {{"rename", {{"oldPath", s(home / "staged")}, {"newPath", s(home / "Library/Audio")}}},
       s(home / "Library/Audio")},
      {{"write_text_file", {{"path", "../../outside.txt"}, {"contents", "k"}, {"options", {{"baseDir", "Document"}}}}},
       "../../outside.txt"},
      {{"write_text_file", {{"path", std::string("/x\0y", 4)}, {"contents", "k"}}}, std::string("/x\0y", 4)},
  };
  auto before = snapshot(tmp.path());
  for (auto& c : cases) {
    auto name = c.call.command;
    auto answer = call(std::move(c.call));
    EXPECT_EQ(answer.error(), "forbidden path: " + c.refused) << name;
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(FsServiceTest, BadArgumentsAreRefusedWithTheirReason) {
  auto path = (docs / "Quillory/x.txt").string();
  EXPECT_TRUE(call({"read_file", json::object()}).error().starts_with("invalid args `path` for command `read_file`: "));
  EXPECT_EQ(call({"mkdir", {{"path", path}, {"options", 3}}}).error(),
            "invalid args `options` for command `mkdir`: expected an object");
  EXPECT_EQ(call({"mkdir", {{"path", path}, {"options", {{"recursive", "yes"}}}}}).error(),
            "invalid args `options` for command `mkdir`: recursive must be a boolean");
  EXPECT_TRUE(call({"exists", {{"path", path}, {"options", {{"baseDir", "Temp"}}}}})
                  .error()
                  .starts_with("invalid args `options` for command `exists`: baseDir must be"));
  EXPECT_EQ(call({"write_file", {{"path", path}, {"contents", {1, 2}}}}).error(),
            "invalid args `contents` for command `write_file`: expected bytes (a Uint8Array)");
  EXPECT_EQ(call({"write", {{"rid", 99}}, "contents", "x"}).error(), "invalid resource id 99");
  for (json rid : {json(-1), json(1e300), json("1"), json(4294967296)})
    EXPECT_EQ(call({"write", {{"rid", rid}}, "contents", "x"}).error(),
              "invalid args `rid` for command `write`: expected a resource id");

  tmp.write("home/Documents/Quillory/latin1.txt", "caf\xe9");
  auto latin1 = (docs / "Quillory/latin1.txt").string();
  EXPECT_EQ(call({"read_text_file", {{"path", latin1}}}).error(), "file is not valid UTF-8: " + latin1);
  EXPECT_EQ(call({"read_dir", {{"path", (docs / "Quillory").string()}}}).value()[0]["name"], "latin1.txt");

  EXPECT_FALSE(call({"copy_file", {{"path", path}}}).handled);
  EXPECT_FALSE(call({"stat", {{"path", path}}}).handled);
}

TEST_F(FsServiceTest, NonUtf8FileNamesDoNotBreakTheListing) {
  tmp.write("home/Documents/Quillory/caf\xe9.txt", "x");
  auto listing = call({"read_dir", {{"path", (docs / "Quillory").string()}}});
  ASSERT_TRUE(listing.ok) << listing.body;
  ASSERT_EQ(listing.value().size(), 1u);
  EXPECT_EQ(listing.value()[0]["name"], "caf\uFFFD.txt");
}

TEST_F(FsServiceTest, LiteralLeadingDotSettingKeepsDotNamesOut) {
  service = make_service(true);
  auto hidden = (docs / "Quillory/.quillory-history").string();
  EXPECT_EQ(call({"mkdir", {{"path", hidden}}}).error(), "forbidden path: " + hidden);
  EXPECT_TRUE(call({"mkdir", {{"path", (docs / "Quillory/plain").string()}}}).ok);
}

// A root (here a Documents folder that was a link into ~/Sync when the roots
// were settled) and every folder above it stay where they are; what lies
// inside them still moves.
TEST_F(FsServiceTest, RootsAndTheFoldersAboveThemStayPut) {
  auto synced = home / "Sync/Documents";
  fs::create_directories(synced / "Quillory");
  auto access = access_of(false);
  access.roots.document = synced.string();
  service = std::make_unique<FsService>(std::move(access));
  const auto s = [](const fs::path& p) { return p.string(); };
  const std::vector<std::pair<ServiceCall, std::string>> refused = {
      {{"rename", {{"oldPath", s(home / "Sync")}, {"newPath", s(home / "Elsewhere")}}}, s(home / "Sync")},
      {{"rename", {{"oldPath", s(synced)}, {"newPath", s(home / "Sync/Old")}}}, s(synced)},
      {{"rename", {{"oldPath", s(home / "Sync/")}, {"newPath", s(home / "Elsewhere")}}}, s(home / "Sync/")},
      {{"rename", {{"oldPath", s(synced / "Quillory")}, {"newPath", s(home / "Sync")}}}, s(home / "Sync")},
      {{"remove", {{"path", s(home / "Sync")}, {"options", {{"recursive", true}}}}}, s(home / "Sync")},
      {{"remove", {{"path", s(synced)}, {"options", {{"recursive", true}}}}}, s(synced)},
      {{"remove", {{"path", s(data)}}}, s(data)},
      {{"remove", {{"path", s(home / "Library")}, {"options", {{"recursive", true}}}}}, s(home / "Library")},
      {{"remove", {{"path", s(home)}, {"options", {{"recursive", true}}}}}, s(home)},
  };
  const auto before = snapshot(tmp.path());
  for (const auto& [c, named] : refused) {
    auto what = c.command + " " + c.args.dump();
    EXPECT_EQ(call(c).error(), "forbidden path: " + named) << what;
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_TRUE(call({"rename", {{"oldPath", s(synced / "Quillory")}, {"newPath", s(synced / "Library")}}}).ok);
  EXPECT_TRUE(call({"remove", {{"path", s(synced / "Library")}}}).ok);
}

// A page swaps a library folder and a link into ~/.ssh under one name as fast
// as it can while other calls go through that name: each call either acts
// inside the library or is refused, never in the denied folder.
TEST_F(FsServiceTest, FolderSwappedForALinkMidCallNeverLeadsOut) {
  auto race = docs / "Quillory/race";
  tmp.write("home/.ssh/known_hosts", "host");
  tmp.write("home/.ssh/victim", "v");
  tmp.write("home/.ssh/tree/key", "k");
  fs::create_directories(race / "cur/tree");
  fs::create_directory_symlink(home / ".ssh", race / "spare");
  tmp.write("home/Documents/Quillory/race/cur/id_rsa", "decoy");
  auto outside = [&] {
    auto all = snapshot(tmp.path());
    std::erase_if(all, [&](const auto& entry) { return entry.first.starts_with(race.string()); });
    return all;
  };
  const auto before = outside();

  std::atomic<bool> done = false;
  std::atomic<int> swaps = 0;
  std::thread swapper([&] {
    const auto a = (race / "cur").string(), b = (race / "spare").string();
    while (!done) swaps += renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  });
  const auto cur = [&](const char* name) { return (race / "cur" / name).string(); };
  const std::vector<ServiceCall> round = {
      {"read_text_file", {{"path", cur("id_rsa")}}},
      {"read_file", {{"path", cur("id_rsa")}}},
      {"read_dir", {{"path", cur("")}}},
      {"exists", {{"path", cur("known_hosts")}}},
      {"write_text_file", {{"path", cur("written")}, {"contents", "w"}}},
      {"mkdir", {{"path", cur("made/deep")}, {"options", {{"recursive", true}}}}},
      {"remove", {{"path", cur("victim")}}},
      {"remove", {{"path", cur("tree")}, {"options", {{"recursive", true}}}}},
      {"rename", {{"oldPath", cur("id_rsa")}, {"newPath", (race / "taken").string()}}},
      {"rename", {{"oldPath", (race / "taken").string()}, {"newPath", cur("id_rsa")}}},
  };
  std::atomic<int> leaks = 0, refusals = 0;
  // A refusal names the path that went through the swapped folder, as the
  // call gave it (for a rename, whichever of its two paths that was); any
  // other failure is one the race allows (the file gone or not there yet).
  std::mutex mutex;
  std::set<std::string> strange;
  const auto swapped = (race / "cur").string();
  auto check_failure = [&](const ServiceCall& c, const std::string& error) {
    for (const char* key : {"path", "oldPath", "newPath"})
      if (c.args.contains(key) && c.args[key].get<std::string>().starts_with(swapped))
        if (error == "forbidden path: " + c.args[key].get<std::string>()) return ++refusals, true;
    return error.ends_with(": No such file or directory");
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) {
        const auto& c = round[i % round.size()];
        auto answer = call(c);
        bool leaked = answer.ok && (answer.body.find("secret") != std::string::npos ||
                                    answer.body.find("known_hosts") != std::string::npos ||
                                    (answer.body == "true" && i % round.size() == 3));
        leaks += leaked;
        if (!answer.ok && !check_failure(c, answer.error())) {
          std::lock_guard lock(mutex);
          strange.insert(c.command + ": " + answer.error());
        }
      }
    });
  for (auto& caller : callers) caller.join();
  done = true;
  swapper.join();

  ASSERT_GT(swaps, 0) << "the folder never changed places";
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(strange, std::set<std::string>{});
  EXPECT_EQ(outside(), before);
}

// A FIFO, a socket and a device answer at once instead of holding a worker.
TEST_F(FsServiceTest, SpecialFilesAnswerAtOnce) {
  auto lib = docs / "Quillory";
  auto fifo = (lib / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto socket_path = (lib / "sock").string();
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Removable volumes mounted at /dev: the device is reached through an allowed path.
  FsAccess access;
  access.global = scopes.global.at("fs");
  auto roots = permissions::Roots{home.string(), docs.string(), data.string(), "/dev"};
  access.roots = roots;
  service = std::make_unique<FsService>(std::move(access));

  auto resources = std::make_shared<ResourceTable>();
  for (const auto& path : {fifo, socket_path, std::string("/dev/zero")}) {
    // More calls than there are workers.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(call({"read_file", {{"path", path}}}).error(), "failed to read " + path + ": not a regular file");
      EXPECT_EQ(call({"read_text_file", {{"path", path}}}).error(), "failed to read " + path + ": not a regular file");
      EXPECT_EQ(call({"write_text_file", {{"path", path}, {"contents", "x"}}}).error(),
                "failed to write " + path + ": not a regular file");
      for (auto mode : {"read", "write"})
        EXPECT_EQ(call({"open", {{"path", path}, {"options", {{mode, true}}}}, "", "", {}, resources}).error(),
                  "failed to open " + path + ": not a regular file");
    }
    EXPECT_TRUE(call({"write_text_file", {{"path", (lib / "after.txt").string()}, {"contents", "ok"}}}).ok) << path;
  }
  close(listener);
  EXPECT_EQ(resources->size(), 0u);
}

// Set in the child that passes_as_nobody starts: the descriptor to report on.
constexpr const char* as_nobody_variable = "QUILL_TEST_AS_NOBODY";

// Root reads every folder: a check of what a user can't read runs the current
// test again in a child that gave up root for nobody. Its temporary folders
// go to /tmp (the session's own is root's). True when it passed there.
bool passes_as_nobody() {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) {
    ADD_FAILURE() << "no user nobody";
    return false;
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // Executed by descriptor: the path to the test may be closed to nobody.
  unique_fd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  int report[2];
  if (!self || pipe2(report, O_CLOEXEC) != 0) {
    ADD_FAILURE() << std::strerror(errno);
    return false;
  }
  unique_fd read_end(report[0]), write_end(report[1]);

  // Everything the child needs is made before fork: it only calls what is
  // safe between fork and exec.
  std::vector<std::string> env_text = {std::string(as_nobody_variable) + "=" + std::to_string(report[1]),
                                       "TMPDIR=/tmp"};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=") && !std::string_view(*e).starts_with(as_nobody_variable))
      env_text.emplace_back(*e);
  std::vector<char*> env, argv = {const_cast<char*>("fs_service_test"), filter.data(), nullptr};
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    if (fcntl(report[1], F_SETFD, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(126);
    fexecve(self.get(), argv.data(), env.data());
    _exit(127);
  }
  write_end.reset();
  if (child < 0) {
    ADD_FAILURE() << std::strerror(errno);
    return false;
  }
  std::string said;
  // Bounded: a child that hangs is ended and fails the test.
  for (int waited = 0; waited < 240; ++waited) {
    pollfd ready{read_end.get(), POLLIN, 0};
    if (poll(&ready, 1, 500) <= 0) continue;
    char buffer[64];
    auto n = read(read_end.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, std::size_t(n));
  }
  kill(child, SIGKILL);  // gone already unless it hung
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody ended with " << status;
  return said == "passed";
}

// What is below a folder the check can't read is unknown: the call is refused.
TEST_F(FsServiceTest, FolderTheTreeCheckCantEnterRefusesTheCall) {
  const char* report = std::getenv(as_nobody_variable);
  if (!report && geteuid() == 0) {
    EXPECT_TRUE(passes_as_nobody());
    return;
  }
  auto tree = docs / "Quillory/tree";
  tmp.write("home/Documents/Quillory/tree/locked/.git/HEAD", "ref");
  auto before = snapshot(tmp.path());
  fs::permissions(tree / "locked", fs::perms::none);
  ASSERT_FALSE(unique_fd(open((tree / "locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
      << "the folder is open to this user";
  for (auto c : std::vector<ServiceCall>{
           {"remove", {{"path", tree.string()}, {"options", {{"recursive", true}}}}},
           {"rename", {{"oldPath", tree.string()}, {"newPath", (docs / "Quillory/moved").string()}}}})
    EXPECT_EQ(call(c).error(), "forbidden path: " + tree.string()) << c.command;
  fs::permissions(tree / "locked", fs::perms::owner_all);
  EXPECT_EQ(snapshot(tmp.path()), before);
  if (report && !HasFailure()) {
    EXPECT_EQ(::write(std::atoi(report), "passed", 6), 6);
  }
}

// Each handle holds a descriptor of the host's: a page that never closes its
// handles must not use up the host's own.
TEST_F(FsServiceTest, OpenHandlesAreBounded) {
  auto resources = std::make_shared<ResourceTable>();
  auto path = tmp.write("home/Documents/Quillory/f.txt", "x").string();
  const ServiceCall open{"open", {{"path", path}}, "", "", {}, resources};
  std::vector<std::uint32_t> rids;
  for (std::size_t i = 0; i < max_open_files; ++i) rids.push_back(call(open).value().get<std::uint32_t>());
  EXPECT_EQ(call(open).error(), "failed to open " + path + ": too many files are open; close one first");
  ASSERT_TRUE(resources->close(rids.back()));
  EXPECT_TRUE(call(open).ok);
  // Another web view holds its own.
  EXPECT_TRUE(call({"open", {{"path", path}}}).ok);
}

// However long the path a page sends, the call is refused at once and
// nothing is made: no worker is held testing it.
TEST_F(FsServiceTest, OverlongPathsAreRefusedAndMakeNothing) {
  std::string deep = (docs / "Quillory").string();
  for (int i = 0; i < 200000; ++i) deep += "/a";
  for (auto c : std::vector<ServiceCall>{{"mkdir", {{"path", deep}, {"options", {{"recursive", true}}}}},
                                         {"exists", {{"path", deep}}},
                                         {"write_text_file", {{"path", deep}, {"contents", "x"}}}}) {
    auto name = c.command;
    EXPECT_TRUE(call(std::move(c)).error() == "forbidden path: " + deep) << name;
  }
  EXPECT_TRUE(fs::is_empty(docs / "Quillory"));
}

// The page must never write the program it runs in: an application unpacked
// in the home folder would otherwise run what the page wrote at its next start.
TEST_F(FsServiceTest, TheRunningBundleIsOutOfReach) {
  auto s = [](const fs::path& p) { return p.string(); };
  EXPECT_EQ(permissions::program_place(s(bundle / "Contents/MacOS/quillory")), s(bundle));
  auto helper = s(bundle / "Contents/MacOS/quillory-swap-helper");
  auto plist = s(bundle / "Contents/Info.plist");
  auto note = tmp.write("home/Documents/Quillory/note.txt", "n").string();
  fs::create_directory_symlink(home / "Downloads", docs / "downloads");
  auto resources = std::make_shared<ResourceTable>();
  struct Case {
    ServiceCall call;
    std::string refused;
  };
  std::vector<Case> cases = {
      {{"write_file", {{"path", helper}}, "contents", "#!/bin/sh\n"}, helper},
      {{"write_text_file", {{"path", plist}, {"contents", "x"}, {"options", {{"append", true}}}}}, plist},
      {{"write_text_file", {{"path", s(docs / "downloads/Quillory [1].app/Contents/Info.plist")}, {"contents", "x"}}},
       s(docs / "downloads/Quillory [1].app/Contents/Info.plist")},
      {{"open", {{"path", helper}, {"options", {{"write", true}}}}, "", "", {}, resources}, helper},
      {{"read_file", {{"path", plist}}}, plist},
      {{"mkdir", {{"path", s(bundle / "Contents/Frameworks")}}}, s(bundle / "Contents/Frameworks")},
      {{"remove", {{"path", helper}}}, helper},
      {{"rename", {{"oldPath", note}, {"newPath", helper}}}, helper},
      {{"rename", {{"oldPath", s(bundle)}, {"newPath", s(home / "Downloads/Old.app")}}}, s(bundle)},
      // What holds the bundle moves or goes only with it: not at all.
      {{"rename", {{"oldPath", s(home / "Downloads")}, {"newPath", s(home / "Moved")}}}, s(home / "Downloads")},
      {{"remove", {{"path", s(home / "Downloads")}, {"options", {{"recursive", true}}}}}, s(home / "Downloads")},
  };
  auto before = snapshot(tmp.path());
  for (auto& c : cases) {
    auto name = c.call.command;
    EXPECT_EQ(call(std::move(c.call)).error(), "forbidden path: " + c.refused) << name;
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
  EXPECT_EQ(resources->size(), 0u);
  // Beside the bundle, the folder is the page's as before.
  EXPECT_TRUE(call({"write_text_file", {{"path", s(home / "Downloads/pattern.txt")}, {"contents", "p"}}}).ok);

  // A program in no bundle (a development run) keeps only itself out of reach.
  auto dev = tmp.write("home/src/build/quillory", "program");
  ASSERT_EQ(permissions::program_place(s(dev)), s(dev));
  scopes = *permissions::build_scopes(s(dev));
  service = make_service(false);
  EXPECT_EQ(call({"write_text_file", {{"path", s(dev)}, {"contents", "x"}}}).error(), "forbidden path: " + s(dev));
  EXPECT_TRUE(call({"write_text_file", {{"path", s(dev.parent_path() / "log.txt")}, {"contents", "x"}}}).ok);
}

// A file in the library may be a second name of a denied file: the name the
// call tested tells nothing about the others. Such a file is neither read,
// written nor emptied; its name in the library may still go or move.
TEST_F(FsServiceTest, AFileWithASecondNameIsNeitherReadNorWritten) {
  auto link = docs / "Quillory/id_rsa";
  fs::create_hard_link(home / ".ssh/id_rsa", link);
  auto resources = std::make_shared<ResourceTable>();
  const auto path = link.string();
  auto open = [&](json options) {
    return ServiceCall{"open", {{"path", path}, {"options", options}}, "", "", {}, resources};
  };
  std::vector<ServiceCall> cases = {
      {"read_file", {{"path", path}}},
      {"read_text_file", {{"path", path}}},
      {"write_text_file", {{"path", path}, {"contents", "k"}}},
      {"write_text_file", {{"path", path}, {"contents", "k"}, {"options", {{"append", true}}}}},
      {"write_file", {{"path", path}, {"options", {{"create", false}}}}, "contents", "k"},
      open(json::object()),
      open({{"write", true}}),
      open({{"append", true}}),
      open({{"write", true}, {"truncate", true}}),
      open({{"truncate", true}}),
  };
  for (auto& c : cases) {
    auto what = c.command + " " + c.args.dump();
    EXPECT_EQ(call(std::move(c)).error(), "forbidden path: " + path) << what;
  }
  EXPECT_EQ(read_page_file(access_of(false), path, 1 << 20, "failed to read image").error(), "forbidden path: " + path);
  EXPECT_EQ(test::read_file(home / ".ssh/id_rsa"), "secret");
  EXPECT_EQ(resources->size(), 0u);

  auto moved = (docs / "Quillory/moved").string();
  EXPECT_TRUE(call({"rename", {{"oldPath", path}, {"newPath", moved}}}).ok);
  EXPECT_TRUE(call({"remove", {{"path", moved}}}).ok);
  EXPECT_EQ(test::read_file(home / ".ssh/id_rsa"), "secret");

  // With one name again, truncation empties the file, also opened for reading.
  auto single = tmp.write("home/Documents/Quillory/single.txt", "full").string();
  for (auto options : {json{{"truncate", true}}, json{{"write", true}, {"truncate", true}}}) {
    tmp.write("home/Documents/Quillory/single.txt", "full");
    EXPECT_TRUE(call({"open", {{"path", single}, {"options", options}}, "", "", {}, resources}).ok) << options;
    EXPECT_EQ(test::read_file(single), "") << options;
  }
}

// A Windows partition mounted through ntfs-3g counts a file's DOS short name
// as a second link. That name is no way in from elsewhere: such a file is
// read and written like any other, while a real second name still refuses it.
TEST_F(FsServiceTest, ADosShortNameOnAWindowsPartitionIsNoSecondName) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse: " << std::strerror(errno);
  for (const char* tool : {"/sbin/mkntfs", "/bin/ntfs-3g"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (ntfs-3g)";
  const auto image = tmp.path() / "windows.img", mount = tmp.path() / "media/WINDOWS";
  fs::create_directories(mount);
  {
    std::ofstream(image).close();
    fs::resize_file(image, 8 << 20);
  }
  const auto quiet = " >/dev/null 2>&1";
  ASSERT_EQ(std::system(("/sbin/mkntfs -F -Q -q '" + image.string() + "'" + quiet).c_str()), 0);
  if (std::system(("/bin/ntfs-3g '" + image.string() + "' '" + mount.string() + "'" + quiet).c_str()) != 0)
    GTEST_SKIP() << "ntfs-3g could not mount an image here (FUSE mounts need root or a setuid ntfs-3g)";
  struct Unmount {
    fs::path at;
    ~Unmount() {
      if (umount2(at.c_str(), 0) != 0) umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mount};

  const auto named = (mount / "A long pattern name.txt").string();
  ASSERT_TRUE(call({"write_text_file", {{"path", named}, {"contents", "first"}}}).ok);
  const std::string dos = "ALONGP~1.TXT";
  ASSERT_EQ(setxattr(named.c_str(), "system.ntfs_dos_name", dos.data(), dos.size(), 0), 0) << std::strerror(errno);
  struct stat info {};
  ASSERT_EQ(stat(named.c_str(), &info), 0);
  ASSERT_EQ(info.st_nlink, 2u) << "ntfs-3g counts the short name as a link";

  EXPECT_EQ(call({"read_text_file", {{"path", named}}}).value(), "first");
  EXPECT_TRUE(call({"write_text_file", {{"path", named}, {"contents", "second"}}}).ok);
  EXPECT_EQ(call({"read_text_file", {{"path", named}}}).value(), "second");
  auto resources = std::make_shared<ResourceTable>();
  EXPECT_TRUE(call({"open", {{"path", named}, {"options", {{"write", true}}}}, "", "", {}, resources}).ok);

  // A hard link beside it is a real second name: refused, with or without the short one.
  const auto plain = (mount / "plain.txt").string();
  ASSERT_TRUE(call({"write_text_file", {{"path", plain}, {"contents", "p"}}}).ok);
  ASSERT_EQ(link(named.c_str(), (mount / "other").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(link(plain.c_str(), (mount / "plain-other").c_str()), 0) << std::strerror(errno);
  for (const auto& path : {named, plain}) {
    EXPECT_EQ(call({"read_text_file", {{"path", path}}}).error(), "forbidden path: " + path);
    EXPECT_EQ(call({"write_text_file", {{"path", path}, {"contents", "x"}}}).error(), "forbidden path: " + path);
  }
  resources->close_all();  // before the volume goes
}

// A link in the library is listed with the kind of what it leads to while
// that lies in the scope; one leading out tells nothing of its target.
TEST_F(FsServiceTest, ListedLinksShowTheirTargetsKindOnlyInsideTheScope) {
  auto lib = docs / "Quillory";
  tmp.write("home/Documents/Quillory/patterns/skirt.json", "{}");
  fs::create_symlink(lib / "patterns/skirt.json", lib / "skirt");
  fs::create_directory_symlink("patterns", lib / "shelf");
  fs::create_directory_symlink(home / ".ssh", lib / "keys");
  fs::create_symlink(home / ".ssh/id_rsa", lib / "key");
  fs::create_symlink(lib / "key", lib / "key-again");  // in the library, but on to ~/.ssh
  fs::create_symlink(tmp.path() / "outside.txt", lib / "outside");
  fs::create_symlink(lib / "gone", lib / "dangling");
  auto listing = call({"read_dir", {{"path", lib.string()}}});
  ASSERT_TRUE(listing.ok) << listing.body;
  std::map<std::string, std::array<bool, 3>> kinds;  // directory, file, link
  for (auto& e : listing.value()) kinds[e["name"]] = {e["isDirectory"], e["isFile"], e["isSymlink"]};
  const std::map<std::string, std::array<bool, 3>> expected = {
      {"patterns", {true, false, false}}, {"skirt", {false, true, true}},     {"shelf", {true, false, true}},
      {"keys", {false, false, true}},     {"key", {false, false, true}},      {"key-again", {false, false, true}},
      {"outside", {false, false, true}},  {"dangling", {false, false, true}},
  };
  EXPECT_EQ(kinds, expected);
}

// Writers fill a library folder by name while it is moved back and forth
// between the library and a place where part of what it holds would be
// denied (Library/Audio/Plug-Ins): the move checks what it carries, and no
// write slips in between that check and the move.
TEST_F(FsServiceTest, WritesRacingAFolderMoveNeverLandInADeniedPlace) {
  auto staged = docs / "Quillory/staged";
  auto audio = home / "Library/Audio";
  // Enough entries that checking what moves takes a while.
  for (int i = 0; i < 300; ++i) tmp.write("home/Documents/Quillory/staged/f" + std::to_string(i), "x");
  const auto plug_ins = (staged / "Plug-Ins").string();
  const auto component = (staged / "Plug-Ins/evil.component").string();

  std::atomic<bool> done = false;
  std::atomic<int> moves = 0;
  std::thread mover([&] {
    while (!done) {
      moves += call({"rename", {{"oldPath", staged.string()}, {"newPath", audio.string()}}}).ok;
      call({"rename", {{"oldPath", audio.string()}, {"newPath", staged.string()}}});
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        // Only into the folder as it stands: never made anew where it was.
        call({"mkdir", {{"path", plug_ins}}});
        call({"write_text_file", {{"path", component}, {"contents", "x"}, {"options", {{"create", true}}}}});
        call({"remove", {{"path", plug_ins}, {"options", {{"recursive", true}}}}});
      }
    });
  for (auto& writer : writers) writer.join();
  done = true;
  mover.join();

  EXPECT_GT(moves, 0) << "the folder never moved";
  EXPECT_FALSE(fs::exists(audio / "Plug-Ins"));
}

}  // namespace
}  // namespace quill::services
