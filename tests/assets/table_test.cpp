// The generated table against the fixture folder, and lookups on hand-made tables.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "assets/asset_table.hpp"
#include "assets/key_hash.hpp"
#include "assets/serve.hpp"
#include "config/constants.hpp"
#include "fixture.hpp"
#include "support/allocation_count.hpp"

namespace quill::assets {
namespace {

using test::fixture_files;

// Copies decoded bytes into a string so they compare directly with fixture contents.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// list_assets must give the keys in the same order as the fixture std::map, that is, sorted by
// key. Every key must be found by find_asset as a raw entry and by lookup_asset as bytes equal to
// the file on disk.
TEST(EmbeddedTable, HoldsEveryFixtureFileByItsKey) {
  AssetTable table = embedded_asset_table();
  std::vector<std::string> keys;
  for (const AssetEntry& entry : list_assets(table)) keys.emplace_back(entry.key);
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : fixture_files()) expected.push_back(key);
  EXPECT_EQ(keys, expected);

  for (const auto& [key, bytes] : fixture_files()) {
    SCOPED_TRACE(key);
    const AssetEntry* entry = find_asset(table, key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key, key);
    auto decoded = lookup_asset(table, key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text(*decoded), bytes);
  }
}

// The table's seed and slot count make key_slot collision-free for the shipped keys. Each entry
// gets its own slot, and that slot holds the entry's own index.
TEST(EmbeddedTable, SlotIndexIsCollisionFree) {
  AssetTable table = embedded_asset_table();
  std::set<std::size_t> used;
  for (const AssetEntry& entry : table.entries) {
    std::size_t slot = key_slot(entry.key, table.seed, table.slots.size());
    EXPECT_TRUE(used.insert(slot).second) << entry.key;
    EXPECT_EQ(&table.entries[static_cast<std::size_t>(table.slots[slot])], &entry);
  }
}

// Keys compare exactly, so these all miss: a missing leading slash, other case, a trailing space
// or slash, a bare folder name, and the empty key.
TEST(EmbeddedTable, NearMissesFindNothing) {
  AssetTable table = embedded_asset_table();
  for (std::string_view key :
       {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html ", "/index.html/", "/assets", "/assets/"}) {
    EXPECT_EQ(find_asset(table, key), nullptr) << key;
    EXPECT_FALSE(lookup_asset(table, key).has_value()) << key;
  }
  // The explicit length 10 keeps the trailing NUL. A key equal to "/icon.png" up to that NUL must
  // still miss.
  EXPECT_EQ(find_asset(table, std::string_view("/icon.png\0", 10)), nullptr);
}

TEST(EmbeddedTable, ScriptHashesAreTheSortedHashesOfExactlyTheScripts) {
  AssetTable table = embedded_asset_table();
  // Hashes of the bytes the host serves, for exactly the ".js" files on disk.
  std::vector<std::string> expected;
  // Hashes are taken over the decoded bytes lookup_asset returns, which are what the host serves.
  // Only fixture keys ending in ".js" count.
  for (const auto& [key, bytes] : fixture_files()) {
    if (!key.ends_with(".js")) continue;
    auto served = lookup_asset(table, key);
    ASSERT_TRUE(served.has_value()) << key;
    expected.push_back(test::sha256_source(text(*served)));
  }
  ASSERT_EQ(expected.size(), 4u);
  std::ranges::sort(expected);
  std::vector<std::string> listed;
  // Every listed source must be of the script kind. Its text must match the sorted expected list
  // one for one.
  for (const HashSource& source : table.script_hashes) {
    EXPECT_EQ(source.kind, HashKind::script);
    listed.emplace_back(source.text);
  }
  EXPECT_EQ(listed, expected);
}

// Every page is listed, in key order, with an empty source list. page_hash_sources then returns
// the whole script hash list, both for a listed page and for a key that is not in the table.
TEST(EmbeddedTable, EveryPageHasAnEmptyEntryAndGetsTheScriptList) {
  AssetTable table = embedded_asset_table();
  std::vector<std::string> pages;
  for (const PageHashes& page : table.page_hashes) {
    pages.emplace_back(page.key);
    EXPECT_TRUE(page.sources.empty());
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"/broken.html", "/guide/index.html", "/index.html"}));

  for (std::string_view key : {"/index.html", "/not-a-page.html"}) {
    std::vector<HashSource> sources = page_hash_sources(table, key);
    ASSERT_EQ(sources.size(), table.script_hashes.size());
    EXPECT_TRUE(std::ranges::equal(sources, table.script_hashes, {}, &HashSource::text, &HashSource::text));
  }
}

// A hit, a miss and a failed lookup_asset must together cost zero heap allocations, as counted
// between the two allocation_count reads.
TEST(FindAsset, AllocatesNothingOnAMissOrAHit) {
  AssetTable table = embedded_asset_table();
  long before = test::allocation_count();
  const AssetEntry* miss = find_asset(table, "/assets/missing-Zz9.js");
  const AssetEntry* hit = find_asset(table, "/index.html");
  bool missing = !lookup_asset(table, "/nothing-here.css").has_value();
  long after = test::allocation_count();
  EXPECT_EQ(miss, nullptr);
  EXPECT_NE(hit, nullptr);
  EXPECT_TRUE(missing);
  EXPECT_EQ(after - before, 0);
}

// Tables made by hand, to feed the lookup streams the build never makes.
std::vector<std::uint8_t> compress(std::string_view text) {
  // Compresses at Brotli quality 5 into a buffer of the encoder's worst-case size plus slack.
  // `size` goes in as the capacity and comes back as the compressed length, which the vector is
  // then trimmed to.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Builds a table around arbitrary streams so lookups can be fed broken input. The same `hint` goes
// into every entry's third field, and the table gets no script or page hashes.
struct HandTable {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<AssetEntry> entries;
  std::vector<std::int32_t> slots;
  AssetTable table;

  HandTable(std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> files, std::size_t hint = 0) {
    for (auto& [key, stream] : files) {
      streams.push_back(std::move(stream));
      entries.push_back({key, streams.back(), hint});
    }
    // Any seed that separates the few keys will do.
    slots.assign(entries.size() * 4, -1);
    for (std::uint64_t seed = 0;; ++seed) {
      std::ranges::fill(slots, -1);
      bool clash = false;
      for (std::size_t i = 0; i < entries.size() && !clash; ++i) {
        auto& slot = slots[key_slot(entries[i].key, seed, slots.size())];
        // A slot already at 0 or above was taken by an earlier key. The inner loop then stops, and
        // the outer loop clears the slots and tries the next seed.
        clash = slot >= 0;
        slot = static_cast<std::int32_t>(i);
      }
      if (!clash) {
        table = AssetTable{entries, {}, {}, slots, seed};
        return;
      }
    }
  }
};

// A stream counts only if it decodes completely with no bytes left over. Truncated, empty, garbage
// and one-extra-byte streams all give no value.
TEST(LookupAsset, GivesNothingForAStreamThatDoesNotDecompressWhole) {
  const std::string content(5000, 'q');
  std::vector<std::uint8_t> good = compress(content);
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"complete", good, true},
      {"truncated", truncated, false},
      {"empty", {}, false},
      {"garbage", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12}, false},
      {"bytes after the end", trailing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is rerun with hints of 0, 1, the exact 5000 bytes and three times that. The result
    // must not depend on the hint.
    for (std::size_t hint : {std::size_t{0}, std::size_t{1}, content.size(), content.size() * 3}) {
      HandTable hand({{"/a.js", c.stream}}, hint);
      auto result = lookup_asset(hand.table, "/a.js");
      ASSERT_EQ(result.has_value(), c.ok) << "hint " << hint;
      if (c.ok) {
        EXPECT_EQ(text(*result), content);
      }
    }
  }
}

// A valid stream of empty input yields a present, empty buffer. That differs from the empty stream
// above, which yields nothing.
TEST(LookupAsset, DecompressesAnEmptyFileToAnEmptyBuffer) {
  HandTable hand({{"/empty.css", compress("")}});
  auto result = lookup_asset(hand.table, "/empty.css");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
}

// A request whose stream fails to decode falls back to the index page. If the index itself fails
// to decode, or the table is empty, there is no answer at all. Other assets in a table with a
// broken index still serve normally.
TEST(ServePageRequest, BrokenStreamFallsBackAndMissingIndexIsAnError) {
  HandTable hand({{"/index.html", compress("<!DOCTYPE html><p>index</p>")}, {"/a.js", {0x01, 0x02, 0x03}}});
  auto answer = serve_page_request(hand.table, "quillory://localhost/a.js", config::release_policy);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(test::body_text(*answer), "<!DOCTYPE html><p>index</p>");
  EXPECT_EQ(test::header(*answer, "Content-Type"), "text/html");

  HandTable broken_index({{"/index.html", {0x01, 0x02}}, {"/a.css", compress("p{}")}});
  EXPECT_FALSE(serve_page_request(broken_index.table, "quillory://localhost/", config::release_policy).has_value());
  EXPECT_FALSE(serve_page_request(AssetTable{}, "quillory://localhost/", config::release_policy).has_value());
  auto css = serve_page_request(broken_index.table, "quillory://localhost/a.css", config::release_policy);
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(test::body_text(*css), "p{}");
}

}  // namespace
}  // namespace quill::assets
