#include "shell/services/fs.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>

#include "permissions/resolve_path.hpp"
#include "permissions/scope.hpp"
#include "platform/folders.hpp"
#include "shell/application.hpp"
#include "shell/args.hpp"
#include "shell/services/resources.hpp"
#include "shell/task_runtime.hpp"

namespace quill::services {
namespace {

namespace stdfs = std::filesystem;
using permissions::LastName;
using Bytes = std::vector<std::uint8_t>;
using Reply = std::variant<json, Bytes>;
using Result = std::expected<Reply, std::string>;

constexpr std::array commands{"exists",   "mkdir",  "open",   "read_dir", "read_file",      "read_text_file",
                              "remove",   "rename", "write",  "write_file", "write_text_file"};

std::string os_error(std::string_view what, std::string_view path, int error) {
  return std::string(what) + " " + std::string(path) + ": " + std::strerror(error);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Gives errno on failure.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::expected<Bytes, int> read_all(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  Bytes bytes;
  struct stat info{};
  if (fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    auto n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

// A file the page opened, kept in its web view's resource table.
class FileHandle final : public Resource {
 public:
  explicit FileHandle(Fd fd) : fd_(std::move(fd)) {}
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
  Fd fd_;
};

// One call, carried out on a worker thread.
class FsCall {
 public:
  FsCall(std::shared_ptr<const FsAccess> access, Call call) : access_(std::move(access)), call_(std::move(call)) {}

  Result run() {
    auto opts = optional_arg<json>(call_, "options");
    if (!opts) return std::unexpected(opts.error());
    if (*opts && !(*opts)->is_object())
      return std::unexpected(argument_error(call_.command, "options", "expected an object"));
    options_ = opts->value_or(json::object());

    const auto& c = call_.command;
    if (c == "exists") return exists();
    if (c == "mkdir") return mkdir();
    if (c == "open") return open();
    if (c == "write") return write();
    if (c == "read_dir") return read_dir();
    if (c == "read_file") return read_file(false);
    if (c == "read_text_file") return read_file(true);
    if (c == "remove") return remove();
    if (c == "rename") return rename();
    if (c == "write_file") return write_file(false);
    return write_file(true);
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
    std::optional<std::string> folder;
    if (*it == "Home")
      folder = platform::home_folder();
    else if (*it == "Document")
      folder = platform::documents_folder();
    else if (*it == "Data")
      folder = platform::data_folder();
    else
      return std::unexpected(argument_error(call_.command, "options", "baseDir must be \"Home\", \"Document\" or \"Data\""));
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

  bool permitted(const std::string& resolved) {
    if (!roots_) roots_ = access_->roots();
    return permissions::file_access_permitted(resolved, access_->global.get(), call_.scope.get(), *roots_,
                                              access_->require_literal_leading_dot);
  }

  enum class Tree { permitted, folder_refused, landing_refused };

  // A folder that is moved or removed as a whole takes everything below it
  // along: no denied entry may leave with it, nor arrive below `landing`
  // (a prepared folder moved into place would fill a denied one).
  Tree tree_check(const std::string& folder, const std::string* landing = nullptr) {
    struct stat info{};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return Tree::permitted;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      const auto path = it->path().string();
      if (!permitted(path)) return Tree::folder_refused;
      if (landing && !permitted(*landing + path.substr(folder.size()))) return Tree::landing_refused;
    }
    return Tree::permitted;
  }

  std::expected<Bytes, std::string> contents() const {
    if (call_.bytes_key == "contents") return call_.bytes;
    return std::unexpected(argument_error(call_.command, "contents",
                                          call_.args.contains("contents") ? "expected bytes (a Uint8Array)"
                                                                          : "command " + call_.command +
                                                                                " missing required key contents"));
  }

  Result exists() {
    auto path = checked("path", LastName::follow);
    if (!path) return std::unexpected(path.error());
    struct stat info{};
    return json(::stat(path->c_str(), &info) == 0);
  }

  Result mkdir() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto recursive = flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    if (*recursive) {
      std::error_code ec;
      stdfs::create_directories(*path, ec);
      if (ec) return std::unexpected(os_error("failed to create folder", given, ec.value()));
    } else if (::mkdir(path->c_str(), 0777) != 0) {
      return std::unexpected(os_error("failed to create folder", given, errno));
    }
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
    Fd fd(::open(path->c_str(), mode | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return std::unexpected(os_error("failed to open", given, errno));
    return json(call_.resources->add(std::make_shared<FileHandle>(std::move(fd))));
  }

  Result write() {
    auto rid = rid_arg(call_);
    if (!rid) return std::unexpected(rid.error());
    auto bytes = contents();
    if (!bytes) return std::unexpected(bytes.error());
    auto file = call_.resources ? call_.resources->get_as<FileHandle>(*rid) : nullptr;
    if (!file) return std::unexpected("invalid resource id " + std::to_string(*rid));
    if (int error = file->write(*bytes)) return std::unexpected(std::string("failed to write: ") + std::strerror(error));
    return json(bytes->size());
  }

  Result read_dir() {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    auto entries = json::array();
    for (stdfs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    if (ec) return std::unexpected(os_error("failed to read folder", given, ec.value()));
    return entries;
  }

  Result read_file(bool text) {
    std::string given;
    auto path = checked("path", LastName::follow, &given);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_all(*path);
    if (!bytes) return std::unexpected(os_error("failed to read", given, bytes.error()));
    if (!text) return std::move(*bytes);
    std::string content(bytes->begin(), bytes->end());
    // Replacing bad bytes would quietly change the file when it is written back.
    if (!g_utf8_validate_len(content.data(), content.size(), nullptr))
      return std::unexpected("file is not valid UTF-8: " + given);
    return json(std::move(content));
  }

  Result remove() {
    std::string given;
    auto path = checked("path", LastName::keep, &given);
    if (!path) return std::unexpected(path.error());
    auto recursive = flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    struct stat info{};
    if (lstat(path->c_str(), &info) != 0) return std::unexpected(os_error("failed to remove", given, errno));
    if (*recursive && S_ISDIR(info.st_mode)) {
      if (tree_check(*path) != Tree::permitted) return std::unexpected("forbidden path: " + given);
      std::error_code ec;
      stdfs::remove_all(*path, ec);
      if (ec) return std::unexpected(os_error("failed to remove", given, ec.value()));
    } else if (::remove(path->c_str()) != 0) {
      return std::unexpected(os_error("failed to remove", given, errno));
    }
    return json(nullptr);
  }

  Result rename() {
    std::string old_given, new_given;
    auto from = checked("oldPath", LastName::keep, &old_given);
    if (!from) return std::unexpected(from.error());
    auto to = checked("newPath", LastName::keep, &new_given);
    if (!to) return std::unexpected(to.error());
    switch (tree_check(*from, &*to)) {
      case Tree::folder_refused: return std::unexpected("forbidden path: " + old_given);
      case Tree::landing_refused: return std::unexpected("forbidden path: " + new_given);
      case Tree::permitted: break;
    }
    if (::rename(from->c_str(), to->c_str()) != 0)
      return std::unexpected(os_error("failed to rename " + old_given + " to", new_given, errno));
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
    int mode = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (*append ? O_APPEND : O_TRUNC) | (*create ? O_CREAT : 0);
    Fd fd(::open(path->c_str(), mode, 0666));
    if (!fd) return std::unexpected(os_error("failed to write", given, errno));
    if (int error = write_all(fd.get(), bytes)) return std::unexpected(os_error("failed to write", given, error));
    return json(nullptr);
  }

  std::shared_ptr<const FsAccess> access_;
  Call call_;
  json options_;
  std::optional<permissions::Roots> roots_;
};

void answer(Responder& responder, Result result) {
  if (!result) return responder.reject(result.error());
  if (auto* bytes = std::get_if<Bytes>(&*result)) return responder.resolve_bytes(std::move(*bytes));
  // File names need not be UTF-8; they must not break the reply.
  responder.resolve_json(std::get<json>(*result).dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

FsService::FsService(FsAccess access) : access_(std::make_shared<const FsAccess>(std::move(access))) {}

void FsService::attach(Application& app) {
  if (access_) return;
  FsAccess access;
  const auto& context = app.context();
  if (context.authority) access.global = context.authority->global_scope("fs");
  const auto& plugins = context.config.plugins;
  if (plugins.is_object() && plugins.contains("fs") && plugins["fs"].is_object()) {
    auto it = plugins["fs"].find("requireLiteralLeadingDot");
    if (it != plugins["fs"].end() && it->is_boolean()) access.require_literal_leading_dot = it->get<bool>();
  }
  access_ = std::make_shared<const FsAccess>(std::move(access));
}

bool FsService::handle(Call& call) {
  if (std::find(commands.begin(), commands.end(), call.command) == commands.end()) return false;
  auto access = access_ ? access_ : std::make_shared<const FsAccess>();
  auto responder = call.responder;
  auto work = std::make_shared<FsCall>(std::move(access), std::move(call));
  // Files may be large or slow: the main loop keeps running meanwhile.
  TaskRuntime::shared().spawn([work, responder] { answer(*responder, work->run()); });
  return true;
}

}  // namespace quill::services
