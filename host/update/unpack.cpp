#include "update/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "core/handle.hpp"
#include "core/size_text.hpp"
#include "platform/open_no_links.hpp"
#include "platform/path_components.hpp"

namespace quill::update {
namespace fs = std::filesystem;
namespace {

using archive_reader = handle<archive*, archive_read_free>;
using archive_writer = handle<archive*, archive_write_free>;

// The entry's path below the top folder, or none when it is absolute or
// climbs. An empty result is the top folder itself.
std::optional<std::vector<std::string_view>> below_top(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  auto parts = platform::path_components(path);
  for (auto part : parts)
    if (part == "..") return std::nullopt;
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string_view>& parts) {
  fs::path p = root;
  for (auto part : parts) p /= part;
  return p;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// A relative link target, resolved by name from the link's folder, stays below the root.
bool link_target_inside(const std::vector<std::string_view>& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::vector<std::string_view> at(link.begin(), link.end() - 1);
  for (auto part : platform::path_components(target)) {
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

std::string refused(std::string_view path) {
  return "the update archive holds an entry that may not be unpacked: " + std::string(path);
}

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "the update archive could not be read";
}

std::string too_large(const UnpackLimits& limits) {
  return "the update archive unpacks to more than " + size_text(limits.total_bytes);
}

// A warning from the reader or the disk writer (a short write on a full disk
// among them) leaves a damaged bundle: only a clean result goes on.
bool clean(int status) { return status == ARCHIVE_OK; }

// Only the gzip filter over the tar format, nothing read unfiltered.
bool gzip_tar(archive* a) { return archive_filter_count(a) == 2 && archive_filter_code(a, 0) == ARCHIVE_FILTER_GZIP; }

// No set-id or sticky bits and nothing writable by others, whatever the archive says.
void make_mode_safe(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) return;
  const bool runnable = type == AE_IFDIR || (archive_entry_perm(entry) & 0111) != 0;
  archive_entry_set_perm(entry, runnable ? 0755 : 0644);
}

// Once everything is unpacked: every link must lead to something inside the
// root, as the kernel resolves it (links through links, ".." after a link to
// a folder), and every folder gets 755, also those the archive doesn't list
// (made by the umask).
std::expected<void, std::string> settle_tree(const fs::path& root) {
  auto root_fd = platform::open_no_links(root.string(), O_PATH | O_DIRECTORY);
  if (!root_fd) return std::unexpected(std::error_code(root_fd.error(), std::generic_category()).message());
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const auto relative = it->path().lexically_relative(root);
    if (fs::is_symlink(status)) {
      if (!platform::open_beneath(root_fd->get(), relative.string(), O_PATH))
        return std::unexpected(refused(relative.string()));
    } else if (fs::is_directory(status)) {
      fs::permissions(it->path(), fs::perms(0755), ec);
      if (ec) break;
    }
  }
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> bytes, const fs::path& dest,
                                                const UnpackLimits& limits) {
  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return std::unexpected(ec.message());

  archive_reader reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (!clean(archive_read_open_memory(reader.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size())))
    return std::unexpected(archive_message(reader.get()));
  if (!gzip_tar(reader.get())) return std::unexpected(std::string("the update archive is not a gzip-compressed tar"));

  archive_writer writer(archive_write_disk_new());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;  // bytes of the entries so far
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (!clean(status)) return std::unexpected(archive_message(reader.get()));
    if (++entries > limits.entries)
      return std::unexpected("the update archive holds more than " + std::to_string(limits.entries) + " entries");
    // A tar entry's data is exactly the size its header announces (a sparse
    // file's full length): refused before anything of it is written.
    const auto announced = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (announced > limits.total_bytes - unpacked) return std::unexpected(too_large(limits));
    unpacked += announced;

    const char* name = archive_entry_pathname(entry);
    std::string_view original = name ? name : "";
    auto parts = below_top(original);
    if (!parts) return std::unexpected(refused(original));
    if (parts->empty()) continue;  // the top folder itself
    if (parts->size() > limits.depth)
      return std::unexpected("the update archive nests paths deeper than " + std::to_string(limits.depth) + " levels");
    const fs::path target = join(root, *parts);

    const char* hardlink = archive_entry_hardlink(entry);
    auto type = archive_entry_filetype(entry);
    if (hardlink) {
      auto to = below_top(hardlink);
      if (!to || to->empty()) return std::unexpected(refused(original));
      const fs::path existing = join(root, *to);
      struct stat st {};
      std::error_code parent_ec;
      auto parent = fs::canonical(existing.parent_path(), parent_ec);
      if (lstat(existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || parent_ec || !inside(parent, root))
        return std::unexpected(refused(original));
      archive_entry_set_hardlink(entry, existing.c_str());
    } else if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(entry);
      if (!to || !link_target_inside(*parts, to)) return std::unexpected(refused(original));
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(refused(original));
    }
    archive_entry_set_pathname(entry, target.c_str());
    make_mode_safe(entry);

    if (!clean(archive_write_header(writer.get(), entry))) return std::unexpected(archive_message(writer.get()));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int r = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (!clean(r)) return std::unexpected(archive_message(reader.get()));
        if (!clean(archive_write_data_block(writer.get(), block, size, offset)))
          return std::unexpected(archive_message(writer.get()));
      }
    }
    if (!clean(archive_write_finish_entry(writer.get()))) return std::unexpected(archive_message(writer.get()));
  }
  if (!clean(archive_write_close(writer.get()))) return std::unexpected(archive_message(writer.get()));

  return settle_tree(root);
}

}  // namespace quill::update
