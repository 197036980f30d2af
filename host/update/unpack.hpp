#pragma once
// Unpacking an update archive (gzip-compressed tar) into a folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quill::update {

// Unpacks `archive` into the existing folder `dest`, dropping the first
// component of every entry's path (the archive's top folder). Entries that
// are absolute, climb out with "..", are links leading outside `dest` or to
// nothing, or are neither files, folders nor links are refused: the unpack
// fails and nothing is written outside `dest`. Only a gzip-compressed tar is
// read, and any warning of the reader or the writer (a short write among
// them) fails it.
// Folders and runnable files get mode 755, other files 644.
std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& dest);

}  // namespace quill::update
