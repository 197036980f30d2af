// Runs as administrator (through pkexec) when the running user may not
// replace the installed bundle. Takes exactly the new bundle's temporary
// folder and the bundle, both absolute, and puts the first in place of the
// second. Exit status 0 on success. When neither the new bundle nor the
// previous one can be put in place, the previous one is left beside the bundle
// as "<name> (previous version).app", or else in a backup folder, and that path
// is the one line written on standard output.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/atomic_swap.hpp"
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

  std::error_code ec;
  if (quill::platform::exchange_folders(fresh, bundle)) {
    fs::remove_all(fresh, ec);  // now the previous bundle
    return 0;
  }

  std::string holder = (fresh.parent_path() / "quillory-swap-backup-XXXXXX").string();
  if (!mkdtemp(holder.data())) return fail("cannot make a backup folder");
  const fs::path backup = fs::path(holder) / quill::update::backup_name;
  fs::rename(bundle, backup, ec);
  if (ec) {
    fs::remove(holder, ec);
    return fail("cannot move the bundle aside");
  }
  fs::rename(fresh, bundle, ec);
  if (ec) {
    fs::rename(backup, bundle, ec);
    if (!ec) {
      fs::remove(holder, ec);
      return fail("cannot move the new bundle into place");
    }
    // Never over anything already there.
    const fs::path beside = bundle.parent_path() / quill::update::previous_version_name(bundle);
    fs::path left = backup;
    if (renameat2(AT_FDCWD, backup.c_str(), AT_FDCWD, beside.c_str(), RENAME_NOREPLACE) == 0) {
      left = beside;
      fs::remove(holder, ec);
    } else {
      chmod(holder.c_str(), 0755);  // so the person can at least reach it
    }
    std::printf("%s\n", left.c_str());
    return fail("cannot move the new bundle into place nor the previous one back");
  }
  fs::remove_all(holder, ec);
  return 0;
}
