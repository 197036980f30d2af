#include "update/leftovers.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "platform/folder_listing.hpp"
#include "platform/folder_tree.hpp"
#include "platform/open_no_links.hpp"
#include "update/install.hpp"

namespace quill::update {
namespace fs = std::filesystem;
namespace {

// mkdtemp's six characters after one of the install's prefixes.
bool install_folder_name(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// The bundle the previous bundle in `folder` was moved out of, as the
// install recorded it; none when the record is missing or unreadable.
std::optional<fs::path> recorded_bundle(int folder) {
  unique_fd record(openat(folder, std::string(bundle_record_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!record) return std::nullopt;
  std::string text(PATH_MAX, '\0');
  const ssize_t n = read(record.get(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  fs::path bundle(text);
  if (!bundle.is_absolute() || bundle != bundle.lexically_normal() || !bundle.has_filename() ||
      bundle.filename() == "..")
    return std::nullopt;
  return bundle;
}

// Ended between the fallback's two moves, an install leaves the bundle's
// place empty and the previous bundle here, the only copy: it goes back, and
// only into a place that is still empty, through no link.
void put_back_previous_bundle(int folder) {
  struct stat backup {};
  if (fstatat(folder, std::string(backup_name).c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(backup.st_mode))
    return;
  auto bundle = recorded_bundle(folder);
  if (!bundle) return;
  auto parent = platform::open_no_links(bundle->parent_path().string(), O_RDONLY | O_DIRECTORY);
  if (!parent) return;
  const std::string name = bundle->filename().string();
  struct stat place {};
  if (fstatat(parent->get(), name.c_str(), &place, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
  const std::string from(backup_name);
  int moved = renameat2(folder, from.c_str(), parent->get(), name.c_str(), RENAME_NOREPLACE);
  // A file system without the flag: the place was empty a moment ago, and a
  // rename never replaces anything but an empty folder.
  if (moved != 0 && errno == EINVAL) moved = renameat(folder, from.c_str(), parent->get(), name.c_str());
  if (moved == 0) fsync(parent->get());
}

// A previous bundle may go only once its bundle is back in place: ended
// between the install's two moves, it is the only copy; one the install
// reported left here has no record.
bool previous_bundle_kept(int folder) {
  struct stat backup {};
  if (fstatat(folder, std::string(backup_name).c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0) return false;
  auto bundle = recorded_bundle(folder);
  struct stat plist {};
  return !bundle || lstat((*bundle / "Contents/Info.plist").c_str(), &plist) != 0 || !S_ISREG(plist.st_mode);
}

// Whether the open folder `name` in `place` is this person's own and still
// the entry listed (not swapped for another since it was opened).
bool own_listed_folder(int place, const char* name, int folder) {
  struct stat st {};
  if (fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  struct stat named {};
  return fstatat(place, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
         named.st_dev == st.st_dev;
}

}  // namespace

std::vector<fs::path> install_places(const std::optional<fs::path>& bundle) {
  auto places = system_temp_folders();
  if (bundle) places.push_back(bundle->parent_path());
  return places;
}

std::vector<fs::path> remove_unfinished_installs(const std::vector<fs::path>& places) {
  std::vector<fs::path> removed;
  for (const auto& place : places) {
    unique_fd place_fd(open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place_fd) continue;
    auto listing = platform::FolderListing::of(place_fd.get());
    if (!listing) continue;
    for (;;) {
      auto entry = listing->next();
      if (!entry || !*entry) break;
      const char* name = (*entry)->d_name;
      if (!install_folder_name(name, current_folder_prefix) && !install_folder_name(name, new_folder_prefix)) continue;
      unique_fd folder(openat(place_fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Locked: an install of a host still running holds it.
      if (!folder || flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (!own_listed_folder(place_fd.get(), name, folder.get())) continue;
      if (install_folder_name(name, current_folder_prefix)) {
        put_back_previous_bundle(folder.get());
        if (previous_bundle_kept(folder.get())) continue;
      }
      if (platform::remove_below(folder.get()) == 0 && unlinkat(place_fd.get(), name, AT_REMOVEDIR) == 0)
        removed.push_back(place / name);
    }
  }
  return removed;
}

}  // namespace quill::update
