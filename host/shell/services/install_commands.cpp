/*
 * Runs the updater's download, download-and-install and install commands. A download reads its
 * arguments, finds the Update in the web view's resource table, claims a call slot and starts the
 * transfer with a check that cancels it when the update's handle closes. When the bytes arrive, a
 * thread of its own checks the signature, then installs them or keeps them under a new
 * DownloadedArchive handle. An install takes such an archive out of the table, checks it again and
 * installs it. The slot is released only after the blocking work is done.
 */
#include "shell/services/install_commands.hpp"

#include "core/args.hpp"
#include "platform/running_process.hpp"
#include "shell/services/updater_service.hpp"
#include "update/download.hpp"

namespace quill::services {

using update::ArchiveBytes;
using update::bundle_of;
using update::DownloadedArchive;
using update::install_bundle;
using update::InstallOps;
using update::RequestOptions;
using update::Update;
using update::verify_archive;

namespace {

std::string invalid_handle(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

// `rid` is kept so the cancellation check can look the update up again. `options` starts as the
// update's own request, and the call's arguments override it.
struct DownloadJob {
  std::shared_ptr<Channel> events;
  std::shared_ptr<Update> update;
  std::uint32_t rid = 0;
  RequestOptions options;
};

// Reads the arguments shared by download and download_and_install.
std::expected<DownloadJob, std::string> read_download(Call& call) {
  auto events = channel_arg(call, "onEvent");
  if (!events) return std::unexpected(events.error());
  auto rid = arg<std::uint32_t>(call, "rid");
  if (!rid) return std::unexpected(rid.error());
  auto request = read_request_args(call);
  if (!request) return std::unexpected(request.error());
  // A flag that is present but has the wrong type still fails the call.
  auto restart_flag = optional_arg<bool>(call, "restartAfterInstall");  // accepted, nothing to do here
  if (!restart_flag) return std::unexpected(restart_flag.error());
  auto update = call.resources ? call.resources->get_as<Update>(*rid) : nullptr;
  if (!update) return std::unexpected(invalid_handle(*rid));

  // Headers given in the call replace the update's headers as a whole. The timeout changes only
  // when one is given.
  DownloadJob job{*events, update, *rid, update->request};
  if (request->headers) job.options.headers = std::move(*request->headers);
  if (request->timeout) job.options.timeout = request->timeout;
  return job;
}

struct InstallJob {
  std::shared_ptr<Update> update;
  std::shared_ptr<DownloadedArchive> archive;
};

// Reads install's arguments and takes the downloaded archive out of the table.
std::expected<InstallJob, std::string> read_install(Call& call) {
  auto update_rid = arg<std::uint32_t>(call, "updateRid");
  if (!update_rid) return std::unexpected(update_rid.error());
  auto bytes_rid = arg<std::uint32_t>(call, "bytesRid");
  if (!bytes_rid) return std::unexpected(bytes_rid.error());
  auto restart_flag = optional_arg<bool>(call, "restartAfterInstall");  // accepted, nothing to do here
  if (!restart_flag) return std::unexpected(restart_flag.error());
  // With no table attached, the error names the update handle.
  if (!call.resources) return std::unexpected(invalid_handle(*update_rid));
  auto update = call.resources->get_as<Update>(*update_rid);
  if (!update) return std::unexpected(invalid_handle(*update_rid));
  // Checked before take() so that a rid holding another kind of resource is not pulled out of the
  // table and lost.
  if (!call.resources->get_as<DownloadedArchive>(*bytes_rid)) return std::unexpected(invalid_handle(*bytes_rid));
  auto archive = std::dynamic_pointer_cast<DownloadedArchive>(call.resources->take(*bytes_rid));
  if (!archive) return std::unexpected(invalid_handle(*bytes_rid));
  return InstallJob{update, archive};
}

// The bundle path is resolved only now, when the install runs. A resolution error goes back as it
// is.
std::expected<void, std::string> install_into_target(const InstallTarget& target, std::span<const std::uint8_t> bytes) {
  auto bundle = target.bundle();
  if (!bundle) return std::unexpected(bundle.error());
  return install_bundle(bytes, *bundle, target.ops);
}

// What follows a download: the signature check, then the install or the
// archive kept under a new handle.
Reply after_download(const update::UpdaterSettings& settings, const InstallTarget& target, const Update& update,
                     const std::weak_ptr<ResourceTable>& table, bool install, ArchiveBytes bytes) {
  // Verification comes before both branches, so an archive that fails its check is neither
  // installed nor given a handle.
  if (auto ok = verify_archive(settings, update, bytes.bytes); !ok) return std::unexpected(ok.error());
  if (install) {
    if (auto ok = install_into_target(target, bytes.bytes); !ok) return std::unexpected(ok.error());
    // A successful install answers null.
    return nullptr;
  }
  // The table is locked only now. If the web view is gone, the call reports a cancellation and the
  // bytes are dropped.
  auto resources = table.lock();
  if (!resources) return std::unexpected(std::string(update::cancelled_message));
  auto rid = resources->add(std::make_shared<DownloadedArchive>(std::move(bytes)));
  if (!rid) return std::unexpected(rid.error());
  return *rid;
}

void start_download(const UpdaterService& service, Call& call, bool install) {
  auto job = read_download(call);
  if (!job) return call.responder->answer(std::unexpected(job.error()));
  // The slot is claimed only after the arguments parse, so a malformed call never takes one.
  auto slot = claim_call_slot(call);
  if (!slot) return call.responder->answer(std::unexpected(slot.error()));
  // The update's handle closed, or its web view gone (which closes every
  // handle), cancels the download.
  std::weak_ptr<ResourceTable> table = call.resources;
  // The call counts as cancelled when the table is gone or its entry at `rid` is no longer this
  // update: either the handle was closed or the rid now holds something else. Weak pointers keep
  // the check from holding the table or the update alive.
  auto cancelled = [table, rid = job->rid, update = std::weak_ptr<Update>(job->update)] {
    auto resources = table.lock();
    return !resources || resources->get(rid) != update.lock();
  };
  const auto& settings = *service.settings();
  // Copied out first because `job` is moved into the callback within the same call, and the order
  // in which arguments are evaluated is unspecified.
  auto url = job->update->url;
  auto options = job->options;
  auto events = job->events;
  auto cancellation = slot->cancellation();
  update::start_download(
      std::move(url), std::move(options), settings.transport, std::move(events), cancelled, std::move(cancellation),
      [responder = call.responder, settings, target = service.install_target(), job = std::move(*job), table, cancelled,
       install, slot = std::move(*slot)](std::expected<ArchiveBytes, std::string> bytes) mutable {
        if (!bytes) {
          // On a failed download the slot goes back before the answer.
          slot.release();
          return responder->answer(std::unexpected(bytes.error()));
        }
        // The signature check and the install block: never on the network thread.
        answer_on_own_thread(responder,
                             [settings = std::move(settings), target = std::move(target), job = std::move(job),
                              table = std::move(table), cancelled = std::move(cancelled), install,
                              slot = std::move(slot), bytes = std::move(*bytes)]() mutable -> Reply {
                               // Checked again: the handle may have closed while the bytes were
                               // arriving.
                               auto reply = cancelled() ? std::unexpected(std::string(update::cancelled_message))
                                                        : after_download(settings, *target, *job.update, table, install,
                                                                         std::move(bytes));
                               // Released only once verification and install have finished, so the
                               // slot covers the whole job.
                               slot.release();
                               return reply;
                             });
      });
}

}  // namespace

// The executable is resolved once. If that fails, the error surfaces only when `bundle` is called,
// and the ops get an empty path.
InstallTarget InstallTarget::system() {
  auto executable = platform::running_executable();
  InstallTarget target;
  target.bundle = [executable]() -> std::expected<std::filesystem::path, std::string> {
    if (!executable) return std::unexpected(executable.error());
    return bundle_of(*executable);
  };
  target.ops = InstallOps::system(executable.value_or(std::filesystem::path()));
  return target;
}

// Download and download-and-install share start_download and differ only in the install flag.
void handle_download(const UpdaterService& service, Call& call) { start_download(service, call, false); }

void handle_download_and_install(const UpdaterService& service, Call& call) { start_download(service, call, true); }

void handle_install(const UpdaterService& service, Call& call) {
  // Unlike a download, the slot here is claimed before the arguments are read.
  auto slot = claim_call_slot(call);
  if (!slot) return call.responder->answer(std::unexpected(slot.error()));
  auto job = read_install(call);
  if (!job) return call.responder->answer(std::unexpected(job.error()));
  // An install may wait for an administrator: a thread of its own, holding no
  // worker that other calls need.
  answer_on_own_thread(call.responder,
                       [settings = *service.settings(), target = service.install_target(), job = std::move(*job),
                        slot = std::move(*slot)]() mutable -> Reply {
                         // The reply is computed first so that the archive reset and the slot
                         // release below run whether it succeeded or failed.
                         auto reply = [&]() -> Reply {
                           // Checked again: the handle could have been filled by anything in between.
                           if (auto ok = verify_archive(settings, *job.update, job.archive->bytes); !ok)
                             return std::unexpected(ok.error());
                           if (auto ok = install_into_target(*target, job.archive->bytes); !ok)
                             return std::unexpected(ok.error());
                           return nullptr;
                         }();
                         // The archive's memory goes back to the budget with it.
                         job.archive.reset();
                         // The slot is released only after the archive has been let go.
                         slot.release();
                         return reply;
                       });
}

}  // namespace quill::services
