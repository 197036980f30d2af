#pragma once
// The entries of a folder held open, read through its descriptor rather than
// its name, so the folder listed is the one that was opened.
#include <dirent.h>

#include <expected>
#include <memory>

namespace quill::platform {

class FolderListing {
 public:
  // From the first entry, whatever was read through `folder` before; the
  // descriptor stays the caller's. Gives errno on failure.
  static std::expected<FolderListing, int> of(int folder);

  // The next entry, "." and ".." left out; null at the end; errno on failure.
  std::expected<const dirent*, int> next();
  // The entry's DT_* type, links not followed; DT_UNKNOWN once it is gone.
  unsigned char type(const dirent& entry) const;

 private:
  struct Close {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  explicit FolderListing(DIR* dir) : dir_(dir) {}
  std::unique_ptr<DIR, Close> dir_;
};

}  // namespace quill::platform
