// The packer's refusals, and the table the build ships.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "assets/asset_table.hpp"
#include "support/temp_dir.hpp"

namespace quill::assets {
namespace {

// Outcome of one packer run: the exit code, or -1 when the process did not end by exiting, plus
// everything it wrote to stderr.
struct PackerRun {
  int status;
  std::string error;
};

// Runs the packer through the shell. Both paths are single-quoted, and stderr goes to a file in a
// throwaway folder so it can be read back afterwards. WIFEXITED and WEXITSTATUS turn the raw
// std::system() result into an exit code.
PackerRun pack(const std::filesystem::path& folder, const std::filesystem::path& output) {
  test::TempDir logs;
  std::filesystem::path err = logs.path() / "stderr";
  std::string command = std::string("'") + QUILL_ASSET_PACKER + "' '" + folder.string() + "' '" + output.string() +
                        "' 2>'" + err.string() + "'";
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::read_file(err)};
}

// An index.html in a subfolder does not count; the page must sit at the folder's top. On refusal
// the output file must not appear at all.
TEST(Packer, RefusesAFolderWithoutIndexPageAndWritesNothing) {
  test::TempDir dir;
  dir.write("front/assets/app.js", "export {};");
  dir.write("front/sub/index.html", "<!DOCTYPE html>");
  PackerRun run = pack(dir.path() / "front", dir.path() / "table.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.error.find("has no index.html"), std::string::npos) << run.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "table.cpp"));
}

TEST(Packer, RefusesAMissingFolder) {
  test::TempDir dir;
  PackerRun run = pack(dir.path() / "absent", dir.path() / "table.cpp");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.error.find("not a folder"), std::string::npos) << run.error;
}

// The generated source must name each asset by its key with the leading slash and define the
// accessor that the tests link against.
TEST(Packer, WritesATableForAGoodFolder) {
  test::TempDir dir;
  dir.write("front/index.html", "<!DOCTYPE html>");
  dir.write("front/assets/app.js", "export {};");
  PackerRun run = pack(dir.path() / "front", dir.path() / "table.cpp");
  ASSERT_EQ(run.status, 0) << run.error;
  std::string source = test::read_file(dir.path() / "table.cpp");
  EXPECT_NE(source.find("\"/assets/app.js\""), std::string::npos);
  EXPECT_NE(source.find("AssetTable embedded_asset_table()"), std::string::npos);
}

// Checks the table linked into this binary. There is exactly one script hash per ".js" entry, and
// the hashes are ordered by their text. Every listed entry must also be decodable by its own key.
TEST(ShippedTable, HasTheIndexPageAndOneHashPerScript) {
  AssetTable table = embedded_asset_table();
  auto index = lookup_asset(table, "/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->empty());

  std::size_t scripts =
      std::ranges::count_if(table.entries, [](const AssetEntry& e) { return e.key.ends_with(".js"); });
  EXPECT_EQ(table.script_hashes.size(), scripts);
  EXPECT_TRUE(std::ranges::is_sorted(table.script_hashes, {}, &HashSource::text));
  for (const AssetEntry& entry : table.entries) EXPECT_TRUE(lookup_asset(table, entry.key).has_value()) << entry.key;
}

}  // namespace
}  // namespace quill::assets
