#pragma once
// The updater's download, install and download_and_install commands.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/call.hpp"
#include "update/install.hpp"

namespace quill::services {

class UpdaterService;

// Where install puts the new bundle and how.
struct InstallTarget {
  std::function<std::expected<std::filesystem::path, std::string>()> bundle;
  update::InstallOps ops;

  // The bundle three levels above the running executable, taken now (at
  // start-up), before an update moves the running file away.
  static InstallTarget system();
};

// {onEvent, rid, headers?, timeout?} -> handle of the checked archive.
void handle_download(const UpdaterService& service, Call& call);
// {updateRid, bytesRid, restartAfterInstall?} -> null; the archive handle is consumed.
void handle_install(const UpdaterService& service, Call& call);
// {onEvent, rid, headers?, timeout?, restartAfterInstall?} -> null once installed.
void handle_download_and_install(const UpdaterService& service, Call& call);

}  // namespace quill::services
