/*
 * Searches seeds for a layout in which each key lands in its own slot. When 65,536 seeds all
 * collide, the table doubles, up to 2^24 slots.
 */
#include "perfect_hash.hpp"

#include <algorithm>
#include <set>

#include "assets/key_hash.hpp"

namespace quill::packer {

namespace {
constexpr std::uint64_t seeds_per_size = 1u << 16;
constexpr std::size_t max_slots = std::size_t{1} << 24;
}  // namespace

std::expected<PerfectHash, std::string> perfect_hash(const std::vector<std::string>& keys) {
  // Two equal keys always share a slot, so no seed could succeed.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    return std::unexpected("the key list holds a key twice");
  }
  // Starts at the smallest power of two at least twice the key count; e.g. 3 keys give 8 slots,
  // and no keys give one empty slot with seed 0.
  std::size_t slot_count = 1;
  while (slot_count < keys.size() * 2) slot_count *= 2;
  for (; slot_count <= max_slots; slot_count *= 2) {
    std::vector<std::int32_t> slots(slot_count, -1);
    for (std::uint64_t seed = 0; seed < seeds_per_size; ++seed) {
      std::size_t placed = 0;
      for (; placed < keys.size(); ++placed) {
        std::int32_t& slot = slots[assets::key_slot(keys[placed], seed, slot_count)];
        // The colliding key wrote nothing, so the reset below covers only keys 0 to placed-1.
        if (slot >= 0) break;
        slot = static_cast<std::int32_t>(placed);
      }
      if (placed == keys.size()) return PerfectHash{seed, std::move(slots)};
      // Empty only the slots this seed filled.
      for (std::size_t i = 0; i < placed; ++i) slots[assets::key_slot(keys[i], seed, slot_count)] = -1;
    }
  }
  return std::unexpected("no collision-free slot table for " + std::to_string(keys.size()) + " keys");
}

}  // namespace quill::packer
