#pragma once
// Unpacking an update archive (gzip-compressed tar) into a folder.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quill::update {

// Far above any real bundle (tens of megabytes, a few hundred files): a
// broken or hostile release stops here instead of filling the disk.
struct UnpackLimits {
  std::uint64_t total_bytes = std::uint64_t{2} << 30;  // the files' sizes together
  std::uint64_t entries = 20'000;                      // folders, files and links
  // Names in an entry's path below the top folder: the walks over the tree
  // hold a descriptor for every level.
  std::size_t depth = 128;
};

// Unpacks `archive` into the existing folder `dest`, dropping the first
// component of every entry's path (the archive's top folder). Entries that
// are absolute, climb out with "..", are links leading outside `dest` or to
// nothing, or are neither files, folders nor links are refused: the unpack
// fails and nothing is written outside `dest`. Only a gzip-compressed tar is
// read, and any warning of the reader or the writer (a short write among
// them) fails it.
// Folders and runnable files get mode 755, other files 644. An archive past
// `limits` fails as soon as it is seen to be.
std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& dest, const UnpackLimits& limits = {});

}  // namespace quill::update
