#pragma once
// Writes the C++ source of the embedded asset table.
#include <string>
#include <vector>

#include "frontend_files.hpp"
#include "perfect_hash.hpp"

namespace quill::packer {

// `files` sorted by key, `index` built over their keys in that order.
std::string table_source(const std::vector<PackedFile>& files, const PerfectHash& index);

}  // namespace quill::packer
