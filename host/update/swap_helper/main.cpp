// Runs as administrator (through pkexec) when the running user may not
// replace the installed bundle. Takes exactly the new bundle's temporary
// folder and the bundle, both absolute, and puts the first in place of the
// second, owned as the bundle is. Exit status 0 on success. Each time the
// previous bundle moves out of its place, a line on standard output says
// where to first: so when this is ended between its moves, the host can name
// the folder that holds it. When neither the new bundle nor the previous one
// can be put in place, the previous one is left beside the bundle as
// "<name> (previous version).app", or else in the backup folder, and the last
// line says which.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/fd.hpp"
#include "platform/atomic_swap.hpp"
#include "platform/folder_listing.hpp"
#include "update/install.hpp"

namespace fs = std::filesystem;

namespace {

bool plain_absolute(const fs::path& p) {
  return p.is_absolute() && p == p.lexically_normal() && !p.filename().empty() && p.filename() != "." &&
         p.filename() != "..";
}

bool real_folder(const fs::path& p, struct stat& st) { return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }

int fail(const char* why) {
  std::fprintf(stderr, "quillory-swap-helper: %s\n", why);
  return 1;
}

// Gives the tree below the open folder `folder` to uid:gid, by descriptors and
// never through a link. Each folder changes hands before it is listed, so its
// former owner can no longer add or swap entries in it.
bool give_tree(int folder, uid_t uid, gid_t gid, int depth = 0) {
  if (depth > 256 || fchown(folder, uid, gid) != 0) return false;
  auto listing = quill::platform::FolderListing::of(folder);
  if (!listing) return false;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return false;
    if (!*entry) return true;
    const char* name = (*entry)->d_name;
    if (listing->type(**entry) == DT_DIR) {
      quill::unique_fd child(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child || !give_tree(child.get(), uid, gid, depth + 1)) return false;
    } else if (fchownat(folder, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quillory-swap-helper <new bundle folder> <bundle>");
  const fs::path fresh = argv[1];
  const fs::path bundle = argv[2];
  if (!plain_absolute(fresh) || !plain_absolute(bundle)) return fail("paths must be absolute and plain");
  if (!fresh.filename().string().starts_with(quill::update::new_folder_prefix) || bundle.extension() != ".app")
    return fail("not an update folder and an application bundle");
  struct stat fresh_st {
  }, bundle_st{};
  if (!real_folder(fresh, fresh_st) || !real_folder(bundle, bundle_st)) return fail("both paths must be folders");
  if (fresh_st.st_dev != bundle_st.st_dev) return fail("the folders are on different devices");

  // The new bundle moves first into a folder only the administrator may
  // change, so what is checked and given away below is what goes in place.
  std::string holder_text = (fresh.parent_path() / "quillory-swap-backup-XXXXXX").string();
  if (!mkdtemp(holder_text.data())) return fail("cannot make a backup folder");
  const fs::path holder = holder_text;
  const fs::path staged = holder / "new";
  const fs::path backup = holder / quill::update::backup_name;
  std::error_code ec;
  auto give_up = [&](const char* why) {
    fs::remove_all(holder, ec);
    return fail(why);
  };
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) != 0)
    return give_up("cannot take the new bundle");
  quill::unique_fd staged_fd(open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged_fd || !give_tree(staged_fd.get(), bundle_st.st_uid, bundle_st.st_gid))
    return give_up("cannot give the new bundle to the bundle's owner");

  if (quill::platform::exchange_folders(staged, bundle)) {
    fs::remove_all(holder, ec);  // the previous bundle with it
    return 0;
  }

  // The new bundle is given away: from here the folder may be readable, so
  // the person can reach a previous bundle left in it; only the
  // administrator may change it.
  if (chmod(holder.c_str(), 0755) != 0) return give_up("cannot open the backup folder to the person");
  std::printf("%s\n", backup.c_str());
  std::fflush(stdout);
  fs::rename(bundle, backup, ec);
  if (ec) return give_up("cannot move the bundle aside");
  fs::rename(staged, bundle, ec);
  if (ec) {
    fs::rename(backup, bundle, ec);
    if (!ec) return give_up("cannot move the new bundle into place");
    fs::remove_all(staged, ec);
    // Never over anything already there.
    const fs::path beside = bundle.parent_path() / quill::update::previous_version_name(bundle);
    fs::path left = backup;
    if (renameat2(AT_FDCWD, backup.c_str(), AT_FDCWD, beside.c_str(), RENAME_NOREPLACE) == 0) {
      left = beside;
      fs::remove(holder, ec);
    }
    std::printf("%s\n", left.c_str());
    return fail("cannot move the new bundle into place nor the previous one back");
  }
  fs::remove_all(holder, ec);
  return 0;
}
