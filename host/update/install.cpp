#include "update/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/fd.hpp"
#include "platform/atomic_swap.hpp"
#include "platform/elevate.hpp"
#include "platform/folder_tree.hpp"
#include "platform/folders.hpp"
#include "update/restart.hpp"
#include "update/unpack.hpp"

namespace quill::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view elevated_failure = "Failed to move the new app into place";

bool permission_denied(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

struct TempFolder {
  fs::path path;
  unique_fd lock;
};

// A new folder, locked while the install uses it: the start-up cleanup of
// another running host passes over locked folders.
std::expected<TempFolder, std::string> make_temp_folder(const fs::path& base, std::string_view prefix) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return std::unexpected(system_message(errno));
  unique_fd lock(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock || flock(lock.get(), LOCK_EX) != 0) {
    const int error = errno;
    rmdir(pattern.c_str());
    return std::unexpected(system_message(error));
  }
  // Still the folder made above, not removed by a cleanup before the lock.
  struct stat held {
  }, named{};
  if (fstat(lock.get(), &held) != 0 || lstat(pattern.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return std::unexpected(system_message(ENOENT));
  return TempFolder{fs::path(pattern), std::move(lock)};
}

// Removes the temporary folders when install ends, except one kept on purpose.
struct TempFolders {
  std::vector<TempFolder> folders;
  std::optional<fs::path> kept;
  ~TempFolders() {
    for (const auto& folder : folders) {
      if (kept && *kept == folder.path) continue;
      std::error_code ec;
      fs::remove_all(folder.path, ec);
    }
  }
};

std::string left_at(const fs::path& previous) {
  return "failed to install the update and to restore the previous app, which was left at " + previous.string();
}

// The previous bundle could not go back to its path: give it a name people
// will find, beside the bundle or else in the home folder.
std::string rescue(const fs::path& backup, const fs::path& bundle, const InstallOps& ops, TempFolders& temps) {
  const std::string name = previous_version_name(bundle);
  std::vector<fs::path> places{bundle.parent_path()};
  if (auto home = ops.home_folder()) places.push_back(*home);
  fs::path left = backup;
  for (const auto& place : places) {
    const auto target = place / name;
    if (!present(target) && ops.move(backup, target)) {
      left = target;
      break;
    }
  }
  if (left == backup) {
    temps.kept = backup.parent_path();
    std::error_code ec;
    fs::remove(temps.kept.value() / bundle_record_name, ec);
  }
  return left_at(left);
}

// The bundle's path in the current-bundle folder `folder`, written through
// to the disk; gives errno, 0 when done.
int write_record(int folder, const fs::path& bundle) {
  unique_fd record(openat(folder, std::string(bundle_record_name).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!record) return errno;
  const std::string& text = bundle.native();
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(record.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  if (fsync(record.get()) != 0 || fsync(folder) != 0) return errno;
  return 0;
}

bool owner_runnable_file(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

// An archive that unpacks to nothing, or to a bundle that can't start, must
// not take the place of one that can.
std::expected<void, std::string> check_bundle(const fs::path& root) {
  const auto plist = root / "Contents/Info.plist";
  struct stat st {};
  std::ifstream in;
  if (lstat(plist.c_str(), &st) == 0 && S_ISREG(st.st_mode)) in.open(plist, std::ios::binary);
  if (!in.is_open())
    return std::unexpected(std::string("the update holds no application bundle: Contents/Info.plist is missing"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = bundle_executable_name(text);
  if (!name) return std::unexpected(std::string("the update's Contents/Info.plist names no executable"));
  if (!owner_runnable_file(root / "Contents/MacOS" / *name))
    return std::unexpected("the update's executable Contents/MacOS/" + *name + " is missing or not runnable");
  return {};
}

}  // namespace

InstallOps InstallOps::system(const fs::path& executable) {
  InstallOps ops;
  ops.device = [](const fs::path& p) -> std::expected<dev_t, std::error_code> {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return st.st_dev;
  };
  ops.unpack = [](std::span<const std::uint8_t> archive, const fs::path& dest) {
    return unpack_archive(archive, dest);
  };
  ops.exchange = platform::exchange_folders;
  ops.move = [](const fs::path& from, const fs::path& to) -> std::expected<void, std::error_code> {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(ec);
    return {};
  };
  ops.elevated_swap = [executable](const fs::path& fresh, const fs::path& bundle) {
    return platform::run_elevated_swap(*platform::system_spawner(), executable, fresh, bundle);
  };
  ops.temp_folders = system_temp_folders;
  ops.home_folder = []() -> std::optional<fs::path> {
    if (auto home = platform::home_folder()) return fs::path(*home);
    return std::nullopt;
  };
  return ops;
}

// /tmp is often a memory file system of its own; /var/tmp usually shares the
// system's disk with an application installed for everyone.
std::vector<fs::path> system_temp_folders() {
  std::vector<fs::path> folders{platform::temp_folder()};
  if (folders.front() != "/var/tmp") folders.emplace_back("/var/tmp");
  return folders;
}

std::expected<void, std::string> install_bundle(std::span<const std::uint8_t> archive, const fs::path& bundle,
                                                const InstallOps& ops) {
  // 1. Temporary folders on the bundle's own device, so renames stay renames;
  // a folder there that refuses them (one only the administrator may write)
  // passes to the next.
  auto bundle_device = ops.device(bundle);
  if (!bundle_device) return std::unexpected(bundle_device.error().message());
  auto candidates = ops.temp_folders();
  candidates.push_back(bundle.parent_path());
  TempFolders temps;
  // Both folders in one place, or neither.
  auto make_both_in = [&temps](const fs::path& base) -> std::expected<void, std::string> {
    auto current = make_temp_folder(base, current_folder_prefix);
    if (!current) return std::unexpected(current.error());
    auto fresh = make_temp_folder(base, new_folder_prefix);
    if (!fresh) {
      fs::remove(current->path);
      return std::unexpected(fresh.error());
    }
    temps.folders.push_back(std::move(*current));
    temps.folders.push_back(std::move(*fresh));
    return {};
  };
  std::optional<std::string> not_made;
  for (const auto& candidate : candidates) {
    auto device = ops.device(candidate);
    if (!device || *device != *bundle_device) continue;
    auto made = make_both_in(candidate);
    if (made) break;
    not_made = made.error();
  }
  if (temps.folders.empty())
    return std::unexpected(not_made ? *not_made
                                    : std::string("temp directory is not on the same mount point as the app"));
  const fs::path current = temps.folders[0].path;
  const fs::path fresh = temps.folders[1].path;

  // 2, 3. The new bundle, readable and runnable by everyone.
  if (auto unpacked = ops.unpack(archive, fresh); !unpacked) return std::unexpected(unpacked.error());
  if (auto complete = check_bundle(fresh); !complete) return std::unexpected(complete.error());
  std::error_code ec;
  fs::permissions(fresh, fs::perms(0755), ec);
  if (ec) return std::unexpected(ec.message());
  // On the disk before it takes the bundle's place: a power cut after the
  // swap must not leave empty files in the installed bundle.
  if (int error = platform::sync_tree(temps.folders[1].lock.get())) return std::unexpected(system_message(error));

  // 4. One atomic step when the system allows it.
  auto swapped = ops.exchange(fresh, bundle);
  if (!swapped) {
    bool placed = false;
    bool elevate = permission_denied(swapped.error());
    std::string failure = swapped.error().message();
    const fs::path backup = current / backup_name;

    // 5. Two moves, the first undone when the second fails.
    if (!elevate) {
      // Ended between the moves, the host leaves the bundle's place empty:
      // the record, on the disk before the first move, lets the next start
      // put the previous bundle back.
      if (int error = write_record(temps.folders[0].lock.get(), bundle)) return std::unexpected(system_message(error));
      if (auto out = ops.move(bundle, backup); !out) {
        elevate = permission_denied(out.error());
        failure = out.error().message();
      } else if (auto in = ops.move(fresh, bundle); !in) {
        elevate = permission_denied(in.error());
        failure = in.error().message();
        if (!ops.move(backup, bundle)) return std::unexpected(rescue(backup, bundle, ops, temps));
      } else {
        placed = true;
      }
    }

    // 6. As administrator. When the helper could not put the previous bundle
    // back either, it says where it left it.
    if (!placed && elevate) {
      auto elevated = ops.elevated_swap(fresh, bundle);
      placed = elevated.has_value();
      if (!placed) {
        failure = std::string(elevated_failure);
        const auto& left = elevated.error().previous_left_at;
        if (left && !present(bundle) && present(*left)) {
          if (*left == bundle.parent_path() / previous_version_name(bundle)) return std::unexpected(left_at(*left));
          return std::unexpected(rescue(*left, bundle, ops, temps));
        }
      }
    }

    // 7. Failed: the previous bundle must not be lost.
    if (!placed) {
      if (!present(bundle) && present(backup)) return std::unexpected(rescue(backup, bundle, ops, temps));
      return std::unexpected(failure);
    }
  }

  // The swap itself on the disk too; it is done whatever this says.
  if (unique_fd parent(open(bundle.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent)
    fsync(parent.get());

  // 8. A new modification time, so the system notices the changed bundle.
  utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  // 9. The temporary folders (the old bundle with them) go when `temps` does.
  return {};
}

}  // namespace quill::update
