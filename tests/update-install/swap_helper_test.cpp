// The administrator swap helper, run directly (the tests run with the rights it would get).
#include <gtest/gtest.h>

#include "fixtures.hpp"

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

}  // namespace
}  // namespace quill::test
