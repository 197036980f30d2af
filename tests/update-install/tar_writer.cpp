/*
 * Writes test archives in memory through libarchive. make opens a writer on a fixed buffer and
 * adds a gzip filter when asked. It then turns each TarEntry into a header of its kind followed by
 * its data. make_tar_gz and make_tar only choose the compression.
 */
#include "tar_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace quill::test {

namespace {

std::vector<std::uint8_t> make(const std::vector<TarEntry>& entries, bool gzip) {
  // The whole archive must fit in this 1 MiB buffer; `used` counts the bytes filled, and the
  // buffer is cut to that count before returning.
  std::vector<std::uint8_t> out(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Kind::hardlink:
        // This entry is typed regular but carries a hard-link target, so it is written as a link
        // to `target`; its size is still set from `data`.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // Only entries with contents write data; folders, symlinks and fifos carry none.
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace

std::vector<std::uint8_t> make_tar_gz(const std::vector<TarEntry>& entries) { return make(entries, true); }

std::vector<std::uint8_t> make_tar(const std::vector<TarEntry>& entries) { return make(entries, false); }

}  // namespace quill::test
