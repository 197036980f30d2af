#include "shell/services/fs.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/fd.hpp"
#include "core/task_runtime.hpp"
#include "core/utf8.hpp"
#include "permissions/resolve_path.hpp"
#include "permissions/scope.hpp"
#include "platform/descriptors.hpp"
#include "platform/file_names.hpp"
#include "platform/folder_listing.hpp"
#include "platform/folder_tree.hpp"
#include "platform/open_no_links.hpp"
#include "platform/path_components.hpp"
#include "shell/application.hpp"
#include "shell/services/resources.hpp"

namespace quill::services {
namespace {

using permissions::LastName;
using Bytes = std::vector<std::uint8_t>;
using Result = Reply;

std::string os_error(std::string_view what, std::string_view path, int error) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(error);
}

std::string forbidden(std::string_view given) { return "forbidden path: " + std::string(given); }

// Why a call that would keep a descriptor is refused: the last few are the
// web engine's, which ends the process when it finds none.
const std::string out_of_descriptors = "the host is down to its last open files; close some first";

// The message for a call on `given` that failed with `error`.
std::string failure(std::string_view what, std::string_view given, int error) {
  // No link was left in the tested path: one met now was put there since.
  if (error == ELOOP) return forbidden(given);
  if (error == ENOSYS) return "file access needs Linux 5.6 or later: " + std::string(given);
  return os_error(what, given, error);
}

// A move or a recursive remove checks the whole folder first; no call of the
// page may add to it or move things into it in between. Other calls that
// change the disk share the lock.
std::shared_mutex& tree_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

// Empties the file open as `fd` with `flags`. A descriptor opened for reading
// only is opened again for writing through its own /proc entry: the same
// file, whatever its names are now.
int truncate_open(int fd, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) return ftruncate(fd, 0);
  unique_fd writable(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  return writable ? ftruncate(writable.get(), 0) : -1;
}

// A FIFO, socket or device could keep a worker waiting for good: reads and
// writes take regular files only, opened without blocking and then checked.
std::expected<unique_fd, std::string> open_regular(const std::string& path, int flags, std::string_view what,
                                                   std::string_view given) {
  auto not_regular = [&] {
    return std::unexpected(std::string(what) + " " + std::string(given) + ": not a regular file");
  };
  // Truncation waits for the checks: a refused file stays as it was.
  auto fd = platform::open_no_links(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY, 0666);
  // A FIFO without a reader or a socket refuses a non-blocking writer.
  if (!fd && fd.error() == ENXIO) return not_regular();
  if (!fd) return std::unexpected(failure(what, given, fd.error()));
  struct stat info {};
  if (fstat(fd->get(), &info) != 0) return std::unexpected(failure(what, given, errno));
  if (!S_ISREG(info.st_mode)) return not_regular();
  // Only the name given was tested: another name of the same file may lie in
  // a denied folder (a hard link in the library to ~/.ssh/id_rsa).
  if (platform::real_names(fd->get(), info) > 1) return std::unexpected(forbidden(given));
  if ((flags & O_TRUNC) && truncate_open(fd->get(), flags) != 0) return std::unexpected(failure(what, given, errno));
  fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  return std::move(*fd);
}

// File names need not be UTF-8; they must not break the listing: bad bytes
// show as U+FFFD.
std::string shown_name(const char* name) { return to_valid_utf8(name); }

// Read straight into a buffer the size the file has, grown if it grows
// meanwhile; more than `limit` bytes fail with EFBIG.
std::expected<Bytes, int> read_all(int fd, std::size_t limit = SIZE_MAX) {
  struct stat info {};
  std::size_t size = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  if (size > limit) return std::unexpected(EFBIG);
  Bytes bytes(size + 1);  // one more byte sees the end without another read
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() * 2);
    auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > limit) return std::unexpected(EFBIG);
  }
  bytes.resize(done);
  return bytes;
}

// Creates each missing folder of absolute `path` in turn, each one relative
// to the folder before it. Gives the last one open, or errno.
std::expected<unique_fd, int> make_folders(const std::string& path) {
  auto folder = platform::open_no_links("/", O_PATH | O_DIRECTORY);
  for (auto part : platform::path_components(path)) {
    if (!folder) break;
    std::string name(part);
    auto next = platform::open_no_links_at(folder->get(), name, O_PATH | O_DIRECTORY);
    if (!next && next.error() == ENOENT) {
      if (mkdirat(folder->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = platform::open_no_links_at(folder->get(), name, O_PATH | O_DIRECTORY);
    }
    folder = std::move(next);
  }
  return folder;
}

// A file the page opened, kept in its web view's resource table.
class FileHandle final : public Resource {
 public:
  explicit FileHandle(unique_fd fd) : fd_(std::move(fd)) {}
  void close() override {
    std::lock_guard lock(mutex_);
    fd_.reset();
  }
  int write(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    return fd_ ? write_all(fd_.get(), bytes) : EBADF;
  }

 private:
  std::mutex mutex_;
  unique_fd fd_;
};

// One call, carried out on a worker thread.
class FsCall {
 public:
  FsCall(std::shared_ptr<const FsAccess> access, Call call) : access_(std::move(access)), call_(std::move(call)) {}

  using Handler = Result (*)(FsCall&);
  static const CommandTable<Handler>& commands();

  Result run(Handler handler) {
    auto opts = optional_arg<json>(call_, "options");
    if (!opts) return std::unexpected(opts.error());
    if (*opts && !(*opts)->is_object())
      return std::unexpected(argument_error(call_.command, "options", "expected an object"));
    options_ = opts->value_or(json::object());
    return handler(*this);
  }

 private:
  std::expected<bool, std::string> flag(const char* key, bool fallback) const {
    auto it = options_.find(key);
    if (it == options_.end() || it->is_null()) return fallback;
    if (!it->is_boolean())
      return std::unexpected(argument_error(call_.command, "options", std::string(key) + " must be a boolean"));
    return it->get<bool>();
  }

  std::expected<std::optional<std::string>, std::string> base_dir() const {
    auto it = options_.find("baseDir");
    if (it == options_.end() || it->is_null()) return std::nullopt;
    // The folders as settled, like the scope the joined path is tested against.
    std::optional<std::string> folder;
    if (*it == "Home")
      folder = access_->roots.home;
    else if (*it == "Document")
      folder = access_->roots.document;
    else if (*it == "Data")
      folder = access_->roots.data;
    else
      return std::unexpected(
          argument_error(call_.command, "options", "baseDir must be \"Home\", \"Document\" or \"Data\""));
    if (!folder) return std::unexpected("the home folder is not known");
    return folder;
  }

  // The path argument `key`, resolved and tested; the text the page sent on failure.
  std::expected<std::string, std::string> checked(const char* key, LastName last, std::string* given = nullptr) {
    auto text = string_arg(call_, key);
    if (!text) return std::unexpected(text.error());
    auto base = base_dir();
    if (!base) return std::unexpected(base.error());
    if (given) *given = *text;
    std::string joined = *base && !text->starts_with('/') ? **base + "/" + *text : *text;
    auto resolved = permissions::resolve_path(joined, last);
    if (!resolved || !permitted(*resolved)) return std::unexpected("forbidden path: " + *text);
    return *resolved;
  }

  bool permitted(const std::string& resolved) const {
    return permissions::file_access_permitted(resolved, access_->global.get(), call_.scope.get(), access_->roots,
                                              access_->require_literal_leading_dot);
  }

  // An entry a remove or rename acts on, tested like any path, and never a
  // root folder or one above it: the scope stays where it was settled, and
  // so does what lies below it.
  std::expected<std::string, std::string> checked_entry(const char* key, std::string* given) {
    auto path = checked(key, LastName::keep, given);
    if (path && permissions::holds_a_root(*path, access_->roots)) return std::unexpected(forbidden(*given));
    return path;
  }

  enum class Tree { permitted, folder_refused, landing_refused };

  // A folder that is moved or removed as a whole takes everything below it
  // along: no denied entry may leave with it, nor arrive below `landing` (a
  // prepared folder moved into place would fill a denied one). Walked by
  // descriptors, links not followed; a folder that can't be read hides what
  // is below it, so it refuses the call.
  Tree check_below(int folder, const std::string& path, const std::string* landing) {
    auto listing = platform::FolderListing::of(folder);
    if (!listing) return Tree::folder_refused;
    for (;;) {
      auto entry = listing->next();
      if (!entry) return Tree::folder_refused;
      if (!*entry) return Tree::permitted;
      const std::string name = (*entry)->d_name;
      const auto inside = path + "/" + name;
      if (!permitted(inside)) return Tree::folder_refused;
      std::optional<std::string> landed;
      if (landing && !permitted(landed.emplace(*landing + "/" + name))) return Tree::landing_refused;
      if (listing->type(**entry) != DT_DIR) continue;
      auto below = platform::open_no_links_at(folder, name, O_RDONLY | O_DIRECTORY);
      if (!below) return Tree::folder_refused;
      if (auto tree = check_below(below->get(), inside, landed ? &*landed : nullptr); tree != Tree::permitted)
        return tree;
    }
  }

  // When `entry` (at `path`) is a folder, the check of everything below it.
  Tree tree_check(const platform::Entry& entry, const std::string& path, const std::string* landing) {
    struct stat info {};
    if (fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
      return Tree::permitted;
    auto folder = platform::open_no_links_at(entry.folder.get(), entry.name, O_RDONLY | O_DIRECTORY);
    if (!folder) return Tree::folder_refused;
    return check_below(folder->get(), path, landing);
  }

  std::expected<Bytes, std::string> contents() const {
    if (call_.bytes_key == "contents") return call_.bytes;
    return std::unexpected(argument_error(call_.command, "contents",
                                          call_.args.contains("contents")
                                              ? "expected bytes (a Uint8Array)"
                                              : "command " + call_.command + " missing required key contents"));
  }

  Result exists() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto entry = platform::open_parent(*path);
    if (!entry && (entry.error() == ELOOP || entry.error() == ENOSYS))
      return std::unexpected(failure("", given, entry.error()));
    struct stat info {};
    if (!entry || fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return json(false);
    if (S_ISLNK(info.st_mode)) return std::unexpected(forbidden(given));
    return json(true);
  }

  Result mkdir() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto recursive = flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    std::shared_lock lock(tree_mutex());
    int error = 0;
    if (*recursive) {
      if (auto made = make_folders(*path); !made) error = made.error();
    } else if (auto entry = platform::open_parent(*path); !entry) {
      error = entry.error();
    } else if (mkdirat(entry->folder.get(), entry->name.c_str(), 0777) != 0) {
      error = errno;
    }
    if (error) return std::unexpected(failure("failed to create folder", given, error));
    return json(nullptr);
  }

  Result open() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    bool flags[5];
    const char* names[5] = {"read", "write", "append", "truncate", "create"};
    for (int i = 0; i < 5; ++i) {
      auto f = flag(names[i], false);
      if (!f) return std::unexpected(f.error());
      flags[i] = *f;
    }
    auto [read, write, append, truncate, create] = flags;
    if (!read && !write && !append) read = true;
    int mode = (write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (append) mode |= O_APPEND;
    if (truncate) mode |= O_TRUNC;
    if (create) mode |= O_CREAT;
    if (!call_.resources) return std::unexpected("this web view holds no resources");
    if (!platform::descriptors_to_spare())
      return std::unexpected("failed to open " + given + ": " + out_of_descriptors);
    std::shared_lock lock(tree_mutex());
    auto fd = open_regular(*path, mode, "failed to open", given);
    if (!fd) return std::unexpected(fd.error());
    auto rid = call_.resources->add_within(std::make_shared<FileHandle>(std::move(*fd)), max_open_files);
    if (!rid) return std::unexpected("failed to open " + given + ": too many files are open; close one first");
    return json(*rid);
  }

  Result write() {
    auto rid = rid_arg(call_);
    if (!rid) return std::unexpected(rid.error());
    auto bytes = contents();
    if (!bytes) return std::unexpected(bytes.error());
    auto file = call_.resources ? call_.resources->get_as<FileHandle>(*rid) : nullptr;
    if (!file) return std::unexpected("invalid resource id " + std::to_string(*rid));
    if (int error = file->write(*bytes))
      return std::unexpected(std::string("failed to write: ") + std::strerror(error));
    return json(bytes->size());
  }

  Result read_dir() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto folder = platform::open_no_links(*path, O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(failure("failed to read folder", given, folder.error()));
    auto listing = platform::FolderListing::of(folder->get());
    if (!listing) return std::unexpected(failure("failed to read folder", given, listing.error()));
    auto entries = json::array();
    for (;;) {
      auto entry = listing->next();
      if (!entry) return std::unexpected(failure("failed to read folder", given, entry.error()));
      if (!*entry) return entries;
      const auto type = listing->type(**entry);
      const auto kind = type == DT_LNK ? target_type(*path + "/" + (*entry)->d_name) : type;
      entries.push_back({{"name", shown_name((*entry)->d_name)},
                         {"isDirectory", kind == DT_DIR},
                         {"isFile", kind == DT_REG},
                         {"isSymlink", type == DT_LNK}});
    }
  }

  // The kind of what the link at `link` leads to, when that lies in the scope;
  // of a link leading out nothing is looked at. Only the tested path is
  // looked at, and only as itself: a link put there since tells nothing.
  unsigned char target_type(const std::string& link) {
    auto target = permissions::resolve_path(link);
    if (!target || !permitted(*target)) return DT_UNKNOWN;
    auto entry = platform::open_parent(*target);
    struct stat info {};
    if (!entry || fstatat(entry->folder.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    return IFTODT(info.st_mode);
  }

  Result read_file(bool text) {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto fd = open_regular(*path, O_RDONLY, "failed to read", given);
    if (!fd) return std::unexpected(fd.error());
    auto bytes = read_all(fd->get());
    if (!bytes) return std::unexpected(os_error("failed to read", given, bytes.error()));
    if (!text) return json::binary(std::move(*bytes));
    std::string content(bytes->begin(), bytes->end());
    // Replacing bad bytes would quietly change the file when it is written back.
    if (!g_utf8_validate_len(content.data(), content.size(), nullptr))
      return std::unexpected("file is not valid UTF-8: " + given);
    return json(std::move(content));
  }

  Result remove() {
    std::string given;
    auto path = checked_entry("path", &given);
    if (!path) return std::unexpected(path.error());
    auto recursive = flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    std::unique_lock whole(tree_mutex(), std::defer_lock);
    std::shared_lock shared(tree_mutex(), std::defer_lock);
    if (*recursive)
      whole.lock();
    else
      shared.lock();
    auto entry = platform::open_parent(*path);
    if (!entry) return std::unexpected(failure("failed to remove", given, entry.error()));
    const int folder = entry->folder.get();
    const char* name = entry->name.c_str();
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(os_error("failed to remove", given, errno));
    if (*recursive && S_ISDIR(info.st_mode)) {
      auto below = platform::open_no_links_at(folder, entry->name, O_RDONLY | O_DIRECTORY);
      if (!below || check_below(below->get(), *path, nullptr) != Tree::permitted)
        return std::unexpected(forbidden(given));
      if (int error = platform::remove_below(below->get()))
        return std::unexpected(failure("failed to remove", given, error));
    }
    if (unlinkat(folder, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
      return std::unexpected(os_error("failed to remove", given, errno));
    return json(nullptr);
  }

  Result rename() {
    std::string old_given, new_given;
    auto from = checked_entry("oldPath", &old_given);
    if (!from) return std::unexpected(from.error());
    auto to = checked_entry("newPath", &new_given);
    if (!to) return std::unexpected(to.error());
    const auto what = "failed to rename " + old_given + " to";
    std::unique_lock lock(tree_mutex());
    auto source = platform::open_parent(*from);
    if (!source)
      return std::unexpected(source.error() == ELOOP ? forbidden(old_given) : failure(what, new_given, source.error()));
    auto target = platform::open_parent(*to);
    if (!target) return std::unexpected(failure(what, new_given, target.error()));
    switch (tree_check(*source, *from, &*to)) {
      case Tree::folder_refused: return std::unexpected(forbidden(old_given));
      case Tree::landing_refused: return std::unexpected(forbidden(new_given));
      case Tree::permitted: break;
    }
    if (renameat2(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str(), 0) != 0)
      return std::unexpected(os_error(what, new_given, errno));
    return json(nullptr);
  }

  Result write_file(bool text) {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    Bytes bytes;
    if (text) {
      auto s = string_arg(call_, "contents");
      if (!s) return std::unexpected(s.error());
      bytes.assign(s->begin(), s->end());
    } else {
      auto b = contents();
      if (!b) return std::unexpected(b.error());
      bytes = std::move(*b);
    }
    auto append = flag("append", false);
    if (!append) return std::unexpected(append.error());
    auto create = flag("create", true);
    if (!create) return std::unexpected(create.error());
    std::shared_lock lock(tree_mutex());
    auto fd = open_regular(*path, O_WRONLY | (*append ? O_APPEND : O_TRUNC) | (*create ? O_CREAT : 0),
                           "failed to write", given);
    if (!fd) return std::unexpected(fd.error());
    if (int error = write_all(fd->get(), bytes)) return std::unexpected(os_error("failed to write", given, error));
    return json(nullptr);
  }

  std::shared_ptr<const FsAccess> access_;
  Call call_;
  json options_;
};

const CommandTable<FsCall::Handler>& FsCall::commands() {
  static const CommandTable<Handler> table = {
      {"exists", [](FsCall& c) { return c.exists(); }},
      {"mkdir", [](FsCall& c) { return c.mkdir(); }},
      {"open", [](FsCall& c) { return c.open(); }},
      {"write", [](FsCall& c) { return c.write(); }},
      {"read_dir", [](FsCall& c) { return c.read_dir(); }},
      {"read_file", [](FsCall& c) { return c.read_file(false); }},
      {"read_text_file", [](FsCall& c) { return c.read_file(true); }},
      {"remove", [](FsCall& c) { return c.remove(); }},
      {"rename", [](FsCall& c) { return c.rename(); }},
      {"write_file", [](FsCall& c) { return c.write_file(false); }},
      {"write_text_file", [](FsCall& c) { return c.write_file(true); }},
  };
  return table;
}

}  // namespace

FsAccess fs_access_of(const Application& app) {
  FsAccess access;
  const auto& context = app.context();
  if (context.authority) {
    access.global = context.authority->global_scope("fs");
    access.roots = context.authority->roots();
  }
  const auto& plugins = context.config.plugins;
  if (plugins.is_object() && plugins.contains("fs") && plugins["fs"].is_object()) {
    auto it = plugins["fs"].find("requireLiteralLeadingDot");
    if (it != plugins["fs"].end() && it->is_boolean()) access.require_literal_leading_dot = it->get<bool>();
  }
  return access;
}

namespace {

std::expected<std::string, std::string> page_path(const FsAccess& access, const std::string& given) {
  auto resolved = given.starts_with('/') ? permissions::resolve_path(given) : std::nullopt;
  if (!resolved || !permissions::file_access_permitted(*resolved, access.global.get(), nullptr, access.roots,
                                                       access.require_literal_leading_dot))
    return std::unexpected("forbidden path: " + given);
  return *resolved;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_page_file(const FsAccess& access, const std::string& given,
                                                                     std::size_t limit, std::string_view what) {
  auto path = page_path(access, given);
  if (!path) return std::unexpected(path.error());
  auto fd = open_regular(*path, O_RDONLY, what, given);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_all(fd->get(), limit);
  if (!bytes) return std::unexpected(failure(what, given, bytes.error()));
  return std::move(*bytes);
}

std::expected<HeldFolder, std::string> make_page_folder(const FsAccess& access, const std::string& given) {
  auto path = page_path(access, given);
  if (!path) return std::unexpected(path.error());
  if (!platform::descriptors_to_spare())
    return std::unexpected("failed to create folder " + given + ": " + out_of_descriptors);
  std::shared_lock lock(tree_mutex());
  auto made = make_folders(*path);
  if (!made) return std::unexpected(failure("failed to create folder", given, made.error()));
  return HeldFolder{std::move(*path), std::move(*made)};
}

FsService::FsService(FsAccess access) : access_(std::make_shared<const FsAccess>(std::move(access))) {}

void FsService::attach(Application& app) {
  if (!access_) access_ = std::make_shared<const FsAccess>(fs_access_of(app));
}

bool FsService::handle(Call& call) {
  const auto* handler = FsCall::commands().find(call.command);
  if (!handler) return false;
  auto access = access_ ? access_ : std::make_shared<const FsAccess>();
  auto responder = call.responder;
  auto work = std::make_shared<FsCall>(std::move(access), std::move(call));
  // Files may be large or slow: the main loop keeps running meanwhile.
  answer_on_worker(std::move(responder), [work, handler = *handler] { return work->run(handler); });
  return true;
}

}  // namespace quill::services
