// The administrator swap helper, run directly (the tests run with the rights it would get).
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/elevate.hpp"

namespace quill::test {
namespace {
namespace fs = std::filesystem;

struct Layout {
  TempDir dir;
  fs::path bundle = dir.path() / "Quillory.app";
  fs::path fresh = dir.path() / "quillory-update-new-abc123";
  Layout() {
    make_bundle(bundle, "old");
    make_bundle(fresh, "new");
  }
};

TEST(SwapHelperTest, SwapsAndRemovesThePreviousBundle) {
  Layout l;
  EXPECT_EQ(run(QUILL_SWAP_HELPER, {l.fresh.string(), l.bundle.string()}), 0);
  EXPECT_EQ(bundle_marker(l.bundle), "new");
  EXPECT_FALSE(fs::exists(l.fresh));
}

TEST(SwapHelperTest, RefusesAnythingButTwoPlainFolders) {
  Layout l;
  const auto file = l.dir.write("quillory-update-new-file", "x");
  const auto other = l.dir.path() / "Other";
  make_bundle(other, "other");
  fs::create_directory_symlink(l.fresh, l.dir.path() / "quillory-update-new-link");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"three arguments", {l.fresh.string(), l.bundle.string(), "extra"}},
      {"relative path", {"quillory-update-new-abc123", l.bundle.string()}},
      {"dot-dot in a path", {(l.dir.path() / "x/../quillory-update-new-abc123").string(), l.bundle.string()}},
      {"not an update folder", {other.string(), l.bundle.string()}},
      {"not a bundle", {l.fresh.string(), other.string()}},
      {"a file", {file.string(), l.bundle.string()}},
      {"a link", {(l.dir.path() / "quillory-update-new-link").string(), l.bundle.string()}},
  };
  for (const auto& c : cases) {
    EXPECT_NE(run(QUILL_SWAP_HELPER, c.args), 0) << c.name;
    EXPECT_EQ(bundle_marker(l.bundle), "old") << c.name;
    EXPECT_EQ(bundle_marker(l.fresh), "new") << c.name;
    EXPECT_EQ(bundle_marker(other), "other") << c.name;
  }
}

class ScriptedSpawner : public platform::Spawner {
 public:
  int status = 0;
  std::vector<std::vector<std::string>> ran;
  std::expected<void, std::string> start_detached(const fs::path&, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<int, std::string> run_and_wait(const fs::path& program, const std::vector<std::string>& args) override {
    ran.push_back({program.string()});
    ran.back().insert(ran.back().end(), args.begin(), args.end());
    return status;
  }
};

TEST(ElevatedSwapTest, RunsTheHelperBesideTheExecutableThroughPkexec) {
  TempDir dir;
  const auto exe = dir.path() / "Quillory.app/Contents/MacOS/quillory";
  const auto helper = dir.write("Quillory.app/Contents/MacOS/quillory-swap-helper", "#!/bin/sh\n");
  fs::permissions(helper, fs::perms(0755));
  ScriptedSpawner spawner;
  EXPECT_TRUE(platform::run_elevated_swap(spawner, exe, "/tmp/quillory-update-new-x", "/A/Quillory.app"));
  ASSERT_EQ(spawner.ran.size(), 1u);
  EXPECT_EQ(spawner.ran[0], (std::vector<std::string>{"/usr/bin/pkexec", helper.string(),
                                                      "/tmp/quillory-update-new-x", "/A/Quillory.app"}));
  // Cancelled or refused (pkexec exits 126 or 127), or no helper at all.
  spawner.status = 126;
  EXPECT_FALSE(platform::run_elevated_swap(spawner, exe, "/tmp/quillory-update-new-x", "/A/Quillory.app"));
  fs::remove(helper);
  EXPECT_FALSE(platform::run_elevated_swap(spawner, exe, "/tmp/quillory-update-new-x", "/A/Quillory.app"));
  EXPECT_EQ(spawner.ran.size(), 2u);
}

}  // namespace
}  // namespace quill::test
