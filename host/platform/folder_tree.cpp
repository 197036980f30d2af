/*
 * Walks an open folder's entries depth first, through descriptors only. Each subfolder is opened
 * with open_no_links_at, so a folder swapped for a link makes the walk fail rather than go
 * elsewhere. remove_below deletes files and links, then each subfolder once it is empty; sync_tree
 * fsyncs regular files and subfolders before the folder itself. Both stop at the first errno.
 */
#include "platform/folder_tree.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_listing.hpp"
#include "platform/open_no_links.hpp"

namespace quill::platform {

int remove_below(int folder) {
  auto listing = FolderListing::of(folder);
  if (!listing) return listing.error();
  for (;;) {
    auto entry = listing->next();
    if (!entry) return entry.error();
    if (!*entry) return 0;
    const char* name = (*entry)->d_name;
    // type() does not follow links, so a link comes back as DT_LNK and takes the unlinkat(…, 0)
    // branch: the link itself is removed, never its target.
    if (listing->type(**entry) == DT_DIR) {
      auto below = open_no_links_at(folder, name, O_RDONLY | O_DIRECTORY);
      if (!below) return below.error();
      // The subfolder must be emptied first, because AT_REMOVEDIR fails on a folder that still has
      // entries.
      if (int error = remove_below(below->get())) return error;
      if (unlinkat(folder, name, AT_REMOVEDIR) != 0) return errno;
    } else if (unlinkat(folder, name, 0) != 0) {
      return errno;
    }
  }
}

int sync_tree(int folder) {
  auto listing = FolderListing::of(folder);
  if (!listing) return listing.error();
  for (;;) {
    auto entry = listing->next();
    if (!entry) return entry.error();
    if (!*entry) break;
    const char* name = (*entry)->d_name;
    const auto type = listing->type(**entry);
    // Links, devices, sockets and entries of unknown type are passed over, not synced.
    if (type != DT_DIR && type != DT_REG) continue;
    auto opened = open_no_links_at(folder, name, O_RDONLY | O_NONBLOCK | (type == DT_DIR ? O_DIRECTORY : 0));
    if (!opened) return opened.error();
    if (int error = type == DT_DIR ? sync_tree(opened->get()) : (fsync(opened->get()) == 0 ? 0 : errno)) return error;
  }
  // The folder is synced last, after everything below it.
  return fsync(folder) == 0 ? 0 : errno;
}

}  // namespace quill::platform
