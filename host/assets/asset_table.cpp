/*
 * Looks up embedded files through the build's perfect-hash slots, confirms the key and
 * decompresses on demand; it also gathers the hash sources an HTML page needs for its policy.
 */
#include "assets/asset_table.hpp"

#include "assets/decompress.hpp"
#include "assets/key_hash.hpp"

namespace quill::assets {

void setup_assets(const AssetTable&) {}

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) noexcept {
  // An empty slot table returns early, before key_slot would take a modulo by zero.
  if (table.slots.empty()) return nullptr;
  std::int32_t index = table.slots[key_slot(key, table.seed, table.slots.size())];
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) return nullptr;
  const AssetEntry& entry = table.entries[static_cast<std::size_t>(index)];
  // A key that is not in the table still hashes to some slot, possibly another entry's, so only an
  // exact key match counts.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->stored, entry->size);
}

std::span<const AssetEntry> list_assets(const AssetTable& table) { return table.entries; }

std::vector<HashSource> page_hash_sources(const AssetTable& table, std::string_view key) {
  std::vector<HashSource> sources;
  for (const PageHashes& page : table.page_hashes) {
    if (page.key == key) {
      sources.assign(page.sources.begin(), page.sources.end());
      break;
    }
  }
  // Script hashes are appended whether or not a page entry matched.
  sources.insert(sources.end(), table.script_hashes.begin(), table.script_hashes.end());
  return sources;
}

}  // namespace quill::assets
