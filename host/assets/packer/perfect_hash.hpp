#pragma once
// Chooses the seed and slot table that put every key in a slot of its own.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quill::packer {

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> slots;  // slot -> index into the key list, -1 empty
};

// Tries seeds on a table of about twice as many slots as keys, doubling the
// table whenever a round of seeds finds no collision-free layout.
std::expected<PerfectHash, std::string> perfect_hash(const std::vector<std::string>& keys);

}  // namespace quill::packer
