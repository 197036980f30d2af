// Unpacking update archives: the top folder dropped, hostile entries refused,
// modes made safe.
#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "support/temp_dir.hpp"
#include "tar_writer.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

// The top folder is dropped whatever it is named, in entry paths and hard-link targets alike,
// while symlink targets stay as written. dest then holds Contents directly.
TEST(UnpackTest, DropsTheTopFolderFromPathsAndHardLinkTargets) {
  TempDir dir;
  const auto dest = dir.path() / "new";
  fs::create_directory(dest);
  // Each entry lists kind, path, data, link target and mode; the hard link keeps the default mode
  // 0644.
  auto archive = make_tar_gz({
      {Kind::folder, "Other Name.app/", "", "", 0755},
      {Kind::file, "Other Name.app/Contents/MacOS/quillory", "#!/bin/sh\n", "", 0755},
      {Kind::file, "Other Name.app/Contents/Resources/a.txt", "same", "", 0644},
      {Kind::hardlink, "Other Name.app/Contents/Resources/b.txt", "", "Other Name.app/Contents/Resources/a.txt"},
      {Kind::symlink, "Other Name.app/Contents/Current", "", "Resources"},
      {Kind::symlink, "Other Name.app/Contents/Resources/up", "", "../MacOS/quillory"},
  });
  auto result = update::unpack_archive(archive, dest);
  ASSERT_TRUE(result) << result.error();

  EXPECT_FALSE(fs::exists(dest / "Other Name.app"));
  EXPECT_EQ(read_file(dest / "Contents/MacOS/quillory"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dest / "Contents/MacOS/quillory").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  struct stat a {
  }, b{};
  ASSERT_EQ(stat((dest / "Contents/Resources/a.txt").c_str(), &a), 0);
  ASSERT_EQ(stat((dest / "Contents/Resources/b.txt").c_str(), &b), 0);
  // One inode for both names: b.txt was made a hard link to a.txt inside dest, not a copy.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(fs::read_symlink(dest / "Contents/Current"), "Resources");
  // up reads through ../MacOS/quillory, a relative link that stays inside dest.
  EXPECT_EQ(read_file(dest / "Contents/Resources/up"), "#!/bin/sh\n");
}

// The cases include links that only lead out through other links, a dangling link and a fifo, and
// each of them is refused. Each case must fail, leave outside.txt unchanged and put no evil beside
// it.
TEST(UnpackTest, RefusesEntriesThatLeadOutsideAndWritesNothingThere) {
  TempDir dir;
  const auto outside = dir.write("outside.txt", "keep");
  const std::string abs_evil = (dir.path() / "evil").string();
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"absolute path", {{Kind::file, abs_evil, "x"}}},
      {"absolute path below the top", {{Kind::file, "/top/evil", "x"}}},
      {"climbing path", {{Kind::file, "top/../../evil", "x"}}},
      {"climbing inside the top", {{Kind::file, "top/a/../../evil", "x"}}},
      {"absolute symlink", {{Kind::symlink, "top/link", "", dir.path().string()}, {Kind::file, "top/link/evil", "x"}}},
      {"climbing symlink", {{Kind::symlink, "top/link", "", "../"}, {Kind::file, "top/link/evil", "x"}}},
      {"symlink to a file outside", {{Kind::symlink, "top/link", "", "../outside.txt"}}},
      {"symlink chain", {{Kind::symlink, "top/x", "", "y/.."}, {Kind::symlink, "top/y", "", "."}}},
      {"dot-dot after a link to a folder",
       {{Kind::symlink, "top/y", "", "."}, {Kind::symlink, "top/x", "", "y/../outside.txt"}}},
      {"symlink to nothing", {{Kind::symlink, "top/link", "", "Resources/missing"}}},
      {"symlink chain written through",
       {{Kind::symlink, "top/x", "", "y/.."}, {Kind::symlink, "top/y", "", "."}, {Kind::file, "top/x/evil", "x"}}},
      {"hard link out", {{Kind::hardlink, "top/h", "pwned", "top/../outside.txt"}}},
      {"absolute hard link", {{Kind::hardlink, "top/h", "pwned", outside.string()}}},
      {"hard link through a symlink",
       {{Kind::symlink, "top/s", "", "."}, {Kind::hardlink, "top/h", "pwned", "top/s/../outside.txt"}}},
      {"fifo", {{Kind::fifo, "top/pipe"}}},
  };
  for (const auto& c : cases) {
    const auto dest = dir.path() / "new";
    // dest is made afresh for each case, so what one case left behind cannot decide the next.
    fs::remove_all(dest);
    fs::create_directory(dest);
    auto result = update::unpack_archive(make_tar_gz(c.entries), dest);
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(read_file(outside), "keep") << c.name;
    // symlink_status is used so that a dangling link named evil is found too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "evil"))) << c.name;
    std::size_t entries = 0;
    // Counting the parent's entries catches anything written outside under any other name.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u) << c.name;  // outside.txt and new
  }
}

// From the cases: files with any execute bit become 0755, the rest 0644, and folders 0755; setuid,
// setgid and sticky bits are dropped.
TEST(UnpackTest, MakesModesSafe) {
  TempDir dir;
  const auto dest = dir.path() / "new";
  fs::create_directory(dest);
  struct Case {
    TarEntry entry;
    int mode;
  } cases[] = {
      {{Kind::file, "top/setuid", "x", "", 04755}, 0755},
      {{Kind::file, "top/setgid", "x", "", 02711}, 0755},
      {{Kind::file, "top/everyone-writes", "x", "", 0777}, 0755},
      {{Kind::file, "top/others-run", "x", "", 0601}, 0755},
      {{Kind::file, "top/shared", "x", "", 0666}, 0644},
      {{Kind::file, "top/private", "x", "", 0600}, 0644},
      {{Kind::folder, "top/sticky/", "", "", 01777}, 0755},
      {{Kind::folder, "top/closed/", "", "", 0700}, 0755},
      // Folders the archive doesn't list are made by the umask.
      {{Kind::file, "top/unlisted/deep/file", "x", "", 0644}, 0644},
  };
  std::vector<TarEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  // umask(0) makes the modes seen the ones unpack sets, not ones cut down by the process umask. It
  // is restored before any ASSERT can return early.
  const mode_t umask_before = umask(0);
  auto result = update::unpack_archive(make_tar_gz(entries), dest);
  umask(umask_before);
  ASSERT_TRUE(result) << result.error();
  for (const char* folder : {"unlisted", "unlisted/deep"}) {
    struct stat st {};
    ASSERT_EQ(lstat((dest / folder).c_str(), &st), 0) << folder;
    // The folders made on the way to top/unlisted/deep/file must come out 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  for (const auto& c : cases) {
    struct stat st {};
    // The archive path with top removed is where the entry lands in dest.
    const auto path = dest / fs::path(c.entry.path).lexically_relative("top");
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.entry.path;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode)) << c.entry.path;
  }
}

// Bounds of 1 MiB, 4 entries and depth 2 are counted after the top folder is dropped: top/c/d is 2
// levels, top/a/b/c is 3. Two files of 512 KiB meet 1 MiB exactly.
TEST(UnpackTest, StopsAtItsBoundsBeforeWritingPastThem) {
  TempDir dir;
  const update::UnpackLimits limits{.total_bytes = 1 << 20, .entries = 4, .depth = 2};
  const std::string half(512 << 10, 'h');
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string message;  // "": unpacks
  } cases[] = {
      {"at both bounds",
       {{Kind::folder, "top/"}, {Kind::file, "top/a", half}, {Kind::file, "top/b", half}, {Kind::file, "top/c/d"}},
       ""},
      {"nested too deep", {{Kind::file, "top/a/b/c"}}, "the update archive nests paths deeper than 2 levels"},
      {"one entry too many",
       {{Kind::folder, "top/"},
        {Kind::file, "top/a"},
        {Kind::file, "top/b"},
        {Kind::file, "top/c"},
        {Kind::file, "top/d"}},
       "the update archive holds more than 4 entries"},
      {"one file too large",
       {{Kind::file, "top/big", std::string((1 << 20) + 1, 'b')}},
       "the update archive unpacks to more than 1 MiB"},
      {"files too large together",
       {{Kind::file, "top/a", half}, {Kind::file, "top/b", half + "h"}},
       "the update archive unpacks to more than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dest = dir.path() / "new";
    fs::remove_all(dest);
    fs::create_directory(dest);
    // Each case unpacks into a fresh dest, with these limits in place of the ones unpack ships
    // with.
    auto result = update::unpack_archive(make_tar_gz(c.entries), dest, limits);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    // The entry past the bound was not written, not even in part.
    std::uintmax_t written = 0;
    for (auto& e : fs::recursive_directory_iterator(dest))
      if (e.is_regular_file()) written += e.file_size();
    EXPECT_LE(written, std::uintmax_t{1} << 20);
    // substr(4) drops "top/" from the last entry's path, the one that crosses the bound, and that
    // path must not exist.
    EXPECT_FALSE(fs::exists(dest / c.entries.back().path.substr(4)));
  }
}

// A gzip-compressed tar whose one file announces `size` bytes that never
// follow: the unpack weighs an entry by its header before reading its data.
std::vector<std::uint8_t> announcing(std::uint64_t size) {
  // A plain tar of one empty file; its ustar header is then rewritten by hand.
  auto tar = make_tar({{Kind::file, "top/big"}});
  // The ustar size field at offset 124 takes 11 octal digits and a NUL.
  std::snprintf(reinterpret_cast<char*>(&tar[124]), 12, "%011llo", static_cast<unsigned long long>(size));
  // The checksum is the sum of the 512 header bytes with its own 8-byte field at 148 counted as
  // spaces, written back as 6 octal digits.
  std::fill(&tar[148], &tar[156], ' ');
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += tar[i];
  std::snprintf(reinterpret_cast<char*>(&tar[148]), 8, "%06o", sum);
  // The tar's bytes are wrapped unchanged in gzip through the raw format, with 1024 extra bytes of
  // room in the buffer.
  std::vector<std::uint8_t> out(tar.size() + 1024);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// 2 GiB plus one byte is refused by the header alone; at exactly 2 GiB a different error comes,
// from the data that never follows.
TEST(UnpackTest, ShipsWithBoundsOf2GiB20000EntriesAnd128Levels) {
  TempDir dir;
  auto unpack = [&](const std::vector<std::uint8_t>& archive) {
    const auto dest = dir.path() / "new";
    fs::remove_all(dest);
    fs::create_directory(dest);
    auto result = update::unpack_archive(archive, dest);
    return result ? std::string("unpacked") : result.error();
  };
  const std::string too_large = "the update archive unpacks to more than 2 GiB";
  EXPECT_EQ(unpack(announcing((std::uint64_t{2} << 30) + 1)), too_large);
  // At the bound the unpack goes on, and fails only for the missing data.
  EXPECT_NE(unpack(announcing(std::uint64_t{2} << 30)), too_large);

  // The top folder over and over: entries that cost nothing to unpack.
  const std::vector<TarEntry> tops(20'000, {Kind::folder, "top/"});
  // 20,000 entries that are all the top folder unpack; one more is refused.
  EXPECT_EQ(unpack(make_tar_gz(tops)), "unpacked");
  auto one_more = tops;
  one_more.push_back({Kind::folder, "top/"});
  EXPECT_EQ(unpack(make_tar_gz(one_more)), "the update archive holds more than 20000 entries");

  std::string path = "top";
  for (int i = 0; i < 127; ++i) path += "/d";
  // top plus 127 d folders and f is 128 levels once top is dropped; one more d makes 129.
  EXPECT_EQ(unpack(make_tar_gz({{Kind::file, path + "/f"}})), "unpacked");
  EXPECT_EQ(unpack(make_tar_gz({{Kind::file, path + "/d/f"}})),
            "the update archive nests paths deeper than 128 levels");
}

// Three inputs that don't read: three stray bytes, a gzip stream cut in half, and a tar without
// gzip. Each fails with a message that is not empty.
TEST(UnpackTest, ReportsArchivesThatDoNotRead) {
  TempDir dir;
  auto archive = make_tar_gz({{Kind::file, "top/a", std::string(5000, 'a')}});
  archive.resize(archive.size() / 2);
  const auto plain = make_tar({{Kind::file, "top/a", "a"}});
  for (auto bytes : {std::vector<std::uint8_t>{'n', 'o', 't'}, archive, plain}) {
    auto result = update::unpack_archive(bytes, dir.path());
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
  // A tar that is not compressed is refused as such, not unpacked.
  EXPECT_EQ(update::unpack_archive(plain, dir.path()).error(), "the update archive is not a gzip-compressed tar");
  // Nothing reaches dir from the inputs that failed, not even top/a written as a.
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

}  // namespace
}  // namespace quill::test
