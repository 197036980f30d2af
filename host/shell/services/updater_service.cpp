/*
 * Serves the updater's commands and runs "check". A service built without settings reads them from
 * the application context when attached. If they fail to read, handle answers every known command
 * with that error. Each running call claims a slot in the calling web view's resource table,
 * holding a RunningCall that shares a Cancellation with the call's work. Closing that handle, or
 * the table going away, cancels the work. When the check's result arrives, the slot is given back
 * without closing, and an update that was found is added to the table and answered as its metadata
 * plus "rid".
 */
#include "shell/services/updater_service.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

#include "core/args.hpp"
#include "shell/application.hpp"
#include "update/check.hpp"

namespace quill::services {

using update::Cancellation;
using update::CheckOptions;
using update::CheckResult;
using update::Header;
using update::headers_from_json;
using update::read_updater_settings;
using update::SemVer;
using update::start_check;
using update::UpdaterSettings;

namespace {

// The table entry standing for one running call. Closing it, whether the handle is closed or its
// table is torn down, cancels the Cancellation that the call's work shares.
class RunningCall : public Resource {
 public:
  explicit RunningCall(std::shared_ptr<Cancellation> cancellation) : cancellation_(std::move(cancellation)) {}
  void close() override { cancellation_->cancel(); }

 private:
  std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace

// Can be called more than once: rid_ is 0 after a release or a move, so the destructor that
// follows an explicit release does nothing. take removes the entry without calling close, so the
// finished work is not cancelled.
void CallSlot::release() {
  if (rid_ == 0) return;
  // Taken out without closing: the call is over, nothing to cancel.
  if (auto table = table_.lock()) table->take(rid_);
  rid_ = 0;
}

// add_within refuses once max_update_calls entries are held, so a ninth call running at once for
// the same web view gets too_many_calls_message. The slot keeps the table only weakly.
std::expected<CallSlot, std::string> claim_call_slot(const Call& call) {
  if (!call.resources) return std::unexpected("the calling web view is gone");
  auto cancellation = std::make_shared<Cancellation>();
  auto rid = call.resources->add_within(std::make_shared<RunningCall>(cancellation), max_update_calls);
  if (!rid) return std::unexpected(std::string(too_many_calls_message));
  return CallSlot(call.resources, *rid, std::move(cancellation));
}

void answer_on_own_thread(std::shared_ptr<Responder> responder, std::move_only_function<Reply()> work) {
  try {
    // The responder is shared into the detached thread, so it outlives this call. The work is
    // moved in, so the caller keeps nothing to run.
    std::thread([responder, work = std::move(work)]() mutable { answer_from(*responder, work); }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot start still gets the call answered, with this error, rather than
    // leaving the page waiting.
    responder->answer(std::unexpected(std::string("could not start a thread for the update: ") + e.what()));
  }
}

UpdaterService::UpdaterService(std::expected<UpdaterSettings, std::string> settings, SemVer current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

// settings_ holds an error until attach replaces it, so a service that is never attached fails
// every command with that message.
UpdaterService::UpdaterService()
    : settings_(std::unexpected("The updater has not been attached to the application")), from_context_(true) {}

void UpdaterService::attach(Application& app) {
  // Settings passed to the constructor are kept; attach reads nothing.
  if (!from_context_) return;
  const auto& context = app.context();
  // A configuration without an "updater" section passes an empty object, and any failure to read
  // is stored as the error that handle answers.
  settings_ = read_updater_settings(context.config.plugins.value("updater", json::object()));
  current_version_ = context.package.version;
}

const std::map<std::string, UpdaterService::Handler, std::less<>>& UpdaterService::commands() {
  // The download and install handlers live in their own files and add their
  // line here ("download", "install", "download_and_install").
  static const std::map<std::string, Handler, std::less<>> table = {
      {"check", &handle_check},
      {"download", &handle_download},
      {"download_and_install", &handle_download_and_install},
      {"install", &handle_install},
  };
  return table;
}

bool UpdaterService::handle(Call& call) {
  auto it = commands().find(call.command);
  if (it == commands().end()) return false;
  // A known command is still claimed (true) when the settings failed, so it is answered with their
  // error instead of falling through to another service.
  if (!settings_) {
    call.responder->answer(std::unexpected(settings_.error()));
    return true;
  }
  it->second(*this, call);
  return true;
}

std::expected<RequestArgs, std::string> read_request_args(const Call& call) {
  RequestArgs out;
  const json& args = call.args;
  // Arguments that are not an object, such as null, give all-absent RequestArgs rather than an
  // error.
  if (!args.is_object()) return out;
  if (auto it = args.find("headers"); it != args.end() && !it->is_null()) {
    auto headers = headers_from_json(*it);
    if (!headers) return std::unexpected(argument_error(call.command, "headers", headers.error()));
    out.headers = std::move(*headers);
  }
  if (auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
    // Whole milliseconds, never negative.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
      return std::unexpected(argument_error(call.command, "timeout", "expected a whole number of milliseconds"));
    // Floats such as 1.5 and negatives such as -5 were refused above. The value is clamped to the
    // largest long before the cast; where long is 64 bits, 18446744073709551615 becomes
    // 9223372036854775807 ms.
    auto ms = it->get<std::uint64_t>();
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, limit)));
  }
  auto proxy = optional_arg<std::string>(call, "proxy");
  if (!proxy) return std::unexpected(proxy.error());
  out.proxy = std::move(*proxy);
  return out;
}

void handle_check(const UpdaterService& service, Call& call) {
  auto request = read_request_args(call);
  if (!request) return call.responder->answer(std::unexpected(request.error()));
  auto target = optional_arg<std::string>(call, "target");
  if (!target) return call.responder->answer(std::unexpected(target.error()));
  CheckOptions options;
  // Absent headers become an empty list; timeout and proxy stay optional.
  options.request.headers = request->headers.value_or(std::vector<Header>{});
  options.request.timeout = request->timeout;
  options.request.proxy = request->proxy;
  options.target = std::move(*target);
  // The slot is claimed only after every argument has parsed, so a bad argument never takes one of
  // the eight places.
  auto slot = claim_call_slot(call);
  if (!slot) return call.responder->answer(std::unexpected(slot.error()));
  // Held weakly: the web view going away cancels the check.
  std::weak_ptr<ResourceTable> table = call.resources;
  // cancelled reports true once the web view's table is gone; the Cancellation below covers the
  // handle being closed while the table lives.
  options.cancelled = [table] { return table.expired(); };
  options.cancellation = slot->cancellation();
  start_check(*service.settings(), service.current_version(), std::move(options),
              [responder = call.responder, table, slot = std::move(*slot)](CheckResult update) mutable {
                // Released first, on success and on failure alike, so the RunningCall entry leaves
                // the table before the update is added and its place is free again.
                slot.release();
                answer_from(*responder, [&]() -> Reply {
                  if (!update) return std::unexpected(update.error());
                  // An empty result means no update is available, answered as null.
                  if (!*update) return nullptr;
                  auto metadata = (*update)->metadata(0);
                  if (!metadata) return std::unexpected(metadata.error());
                  // The web view may have gone while the check ran; the update is then not
                  // registered.
                  auto resources = table.lock();
                  if (!resources) return std::unexpected("the calling web view is gone");
                  auto rid = resources->add(*update);
                  if (!rid) return std::unexpected(rid.error());
                  (*metadata)["rid"] = *rid;
                  return std::move(*metadata);
                });
              });
}

}  // namespace quill::services
