#pragma once
// The "path" service: POSIX path arithmetic and the well-known folders.
//
//   basename { path, ext? }            -> the last name, less `ext` when it ends so
//   dirname { path }                   -> the folder part ("." for a bare name)
//   extname { path }                   -> the last name's extension, without the dot
//   is_absolute { path }               -> bool
//   join { paths: [string] }           -> joined and normalised; an absolute part starts afresh
//   normalize { path }                 -> "." and ".." folded, repeated "/" collapsed
//   resolve { paths: [string] }        -> joined onto the working folder, normalised
//   resolve_directory { directory, path? }
//       directory: a base-directory number (1 Audio ... 23 Template) or its name
//       ("AppData", "home", ...); -> the folder, with `path` joined when given.
//
// Folders keep the host's layout: documents <home>/Documents, data, config and
// local data <home>/Library/Application Support, app folders below them under
// the identifier; the XDG user folders come from user-dirs.dirs.
#include "core/command_table.hpp"
#include "shell/service.hpp"

namespace quill::services {

class PathService final : public Service {
 public:
  std::string_view name() const override { return "path"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

 private:
  static const CommandTable<Command<PathService>>& commands();

  std::string identifier_;
};

}  // namespace quill::services
