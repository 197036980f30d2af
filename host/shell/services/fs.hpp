#pragma once
// The "fs" service: file access for the page, within the global file scope
// and the call's command scope.
//
// Every path is made absolute, normalised ("." and ".." removed) and resolved
// through symbolic links as far as it exists before it is tested; the
// operation then works on exactly the tested path, opened with the kernel
// refusing any link on the way, so a link swapped in after the test fails the
// call with "forbidden path: <path>". remove and rename act on the entry
// itself, so their last name is not followed; neither takes a scope's root
// folder (settled at start) or a folder above one. A refused path touches
// nothing.
// Reads, writes and `open` take regular files with one name only (another
// name may lie in a denied folder); remove and rename take any. A listing
// gives a link the kind of its target when that lies in the scope, else none.
//
// Commands and their arguments (options may be left out; `baseDir` is one of
// "Home", "Document", "Data" and is joined in front of a relative path):
//   exists          { path, options: { baseDir } }                     -> boolean
//   mkdir           { path, options: { recursive, baseDir } }          -> null
//   open            { path, options: { read, write, append, truncate, create, baseDir } }
//                                                                       -> resource id (number)
//   write           { rid, contents: Uint8Array }                      -> number of bytes written
//   read_dir        { path, options: { baseDir } }                     -> [{ name, isDirectory, isFile, isSymlink }]
//   read_file       { path, options: { baseDir } }                     -> Uint8Array
//   read_text_file  { path, options: { baseDir } }                     -> string (the file must be UTF-8)
//   remove          { path, options: { recursive, baseDir } }          -> null
//   rename          { oldPath, newPath, options: { baseDir } }         -> null
//   write_file      { path, contents: Uint8Array, options: { append, create, baseDir } } -> null
//   write_text_file { path, contents: string, options: { append, create, baseDir } }     -> null
// `open` without options opens for reading; `create` of write_file defaults to true.
// A handle from `open` lives in the calling web view's resource table until
// "plugin:resources|close" releases it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "permissions/roots.hpp"
#include "shell/service.hpp"

namespace quill::permissions {
struct Scope;
}

namespace quill::services {

// Open file handles one web view may hold: each holds one of the host's
// descriptors, and the web engine aborts the process when it finds none left.
// Past this bound, or while the host is down to its reserve of descriptors,
// `open` is refused.
inline constexpr std::size_t max_open_files = 128;

struct FsAccess {
  // The global file scope; none lets nothing through but a command scope's allow list.
  std::shared_ptr<const permissions::Scope> global;
  // When true, wildcards never match a name that begins with a dot.
  bool require_literal_leading_dot = false;
  // As settled at start (the application's authority holds them); none of
  // them known lets nothing through below "$HOME" and the like.
  permissions::Roots roots;
};

// The application's global file scope and "fs" settings.
FsAccess fs_access_of(const Application& app);

// For other services that read or make what a page names: the checks of an
// fs call without a command scope (an absolute path, resolved, inside the
// global file scope, no link on the way; a file read is a regular file with
// one name). `what` starts the failure message.
std::expected<std::vector<std::uint8_t>, std::string> read_page_file(const FsAccess& access, const std::string& given,
                                                                     std::size_t limit, std::string_view what);
// A folder held open from the moment it was checked: later work goes
// relative to it, never through its name again.
struct HeldFolder {
  std::string path;  // the resolved path it had then
  unique_fd fd;
};
// Creates the folder and any missing parents and holds it; refused while the
// host is down to its reserve of descriptors.
std::expected<HeldFolder, std::string> make_page_folder(const FsAccess& access, const std::string& given);

class FsService final : public Service {
 public:
  // Takes the global scope and the "fs" settings from the application.
  FsService() = default;
  explicit FsService(FsAccess access);

  std::string_view name() const override { return "fs"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

 private:
  std::shared_ptr<const FsAccess> access_;
};

}  // namespace quill::services
