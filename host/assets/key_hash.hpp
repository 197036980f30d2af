#pragma once
// The seeded hash behind the asset table's perfect-hash index. The packer picks
// the seed at build time and the host uses the same function to find a key, so
// both sides must share this one definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quill::assets {

constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) noexcept {
  // FNV-1a over the bytes, started from the seed, then a full avalanche so that
  // every seed gives an unrelated slot layout.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

constexpr std::size_t key_slot(std::string_view key, std::uint64_t seed, std::size_t slot_count) noexcept {
  return static_cast<std::size_t>(key_hash(key, seed) % slot_count);
}

}  // namespace quill::assets
