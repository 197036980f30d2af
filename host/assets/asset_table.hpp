#pragma once
// The embedded frontend: every file of the frontend folder as one brotli
// stream in the program's constant data, found by a perfect hash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quill::assets {

enum class HashKind { script, style };

struct HashSource {
  HashKind kind;
  std::string_view text;  // "'sha256-<base64>'"
};

struct AssetEntry {
  std::string_view key;                  // "/index.html", "/assets/x.js"
  std::span<const std::uint8_t> stored;  // one complete brotli stream
  std::size_t size = 0;                  // decompressed length; 0 when unknown (only a buffer hint)
};

struct PageHashes {
  std::string_view key;
  std::span<const HashSource> sources;
};

// Refers to constant data only; copying it copies no file bytes.
struct AssetTable {
  std::span<const AssetEntry> entries;        // table order
  std::span<const HashSource> script_hashes;  // sorted by text
  std::span<const PageHashes> page_hashes;
  // Perfect-hash index: slot -> entry index (or -1), with the seed the build chose.
  std::span<const std::int32_t> slots;
  std::uint64_t seed = 0;
};

// The table the build generated from the frontend folder.
AssetTable embedded_asset_table();

void setup_assets(const AssetTable& table);
// The entry with exactly this key, or null. Allocates nothing.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) noexcept;
// The decompressed file in a new buffer; nothing for a missing key or a broken stream.
std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view key);
std::span<const AssetEntry> list_assets(const AssetTable& table);
// The page's own hash sources, then the whole script hash list.
std::vector<HashSource> page_hash_sources(const AssetTable& table, std::string_view key);

}  // namespace quill::assets
