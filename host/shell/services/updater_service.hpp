#pragma once
// The "updater" shell service: check (here), download and install.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/call.hpp"
#include "shell/service.hpp"
#include "shell/services/install_commands.hpp"
#include "update/http.hpp"
#include "update/semver.hpp"
#include "update/settings.hpp"

namespace quill::services {

class UpdaterService : public Service {
 public:
  // `settings` as read from the configuration's "updater" section; when they
  // did not read, every call fails with that message. Tests pass their own
  // endpoints and trust their own CA through settings.transport.ca_file.
  UpdaterService(std::expected<update::UpdaterSettings, std::string> settings, update::SemVer current_version);
  // Reads the settings and the running version from the application context
  // when attached (start-up registers services before the context exists).
  UpdaterService();

  std::string_view name() const override { return "updater"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

  const std::expected<update::UpdaterSettings, std::string>& settings() const { return settings_; }
  const update::SemVer& current_version() const { return current_version_; }
  // Where install puts the new bundle; tests point it at a bundle of their own.
  std::shared_ptr<const InstallTarget> install_target() const { return install_target_; }
  void set_install_target(InstallTarget target) {
    install_target_ = std::make_shared<const InstallTarget>(std::move(target));
  }

  // One handler per command, each in its own file; it answers through
  // call.responder: from the network thread for a check, from a thread of
  // the call's own for what follows a download and for an install.
  using Handler = void (*)(const UpdaterService& service, Call& call);

 private:
  static const std::map<std::string, Handler, std::less<>>& commands();

  std::expected<update::UpdaterSettings, std::string> settings_;
  update::SemVer current_version_;
  bool from_context_ = false;
  std::shared_ptr<const InstallTarget> install_target_ = std::make_shared<const InstallTarget>(InstallTarget::system());
};

// At most this many update calls (checks, downloads, installs) run at once
// for one web view; one more is refused with too_many_calls_message.
inline constexpr std::size_t max_update_calls = 8;
inline constexpr std::string_view too_many_calls_message = "too many update calls at once (at most 8 for one page)";

// A running update call's place among its web view's: held in the web view's
// handle table, so that the web view going away (or the handle closing)
// cancels the call at any moment. Given back when it goes.
class CallSlot {
 public:
  CallSlot(std::weak_ptr<ResourceTable> table, std::uint32_t rid, std::shared_ptr<update::Cancellation> cancellation)
      : table_(std::move(table)), rid_(rid), cancellation_(std::move(cancellation)) {}
  CallSlot(CallSlot&& other) noexcept
      : table_(std::move(other.table_)), rid_(std::exchange(other.rid_, 0)), cancellation_(other.cancellation_) {}
  CallSlot& operator=(CallSlot&&) = delete;
  ~CallSlot() { release(); }
  const std::shared_ptr<update::Cancellation>& cancellation() const { return cancellation_; }
  void release();

 private:
  std::weak_ptr<ResourceTable> table_;
  std::uint32_t rid_ = 0;
  std::shared_ptr<update::Cancellation> cancellation_;
};
std::expected<CallSlot, std::string> claim_call_slot(const Call& call);

// Runs `work` on a thread of its own (it may block: a signature check over
// a large archive, an install waiting for an administrator) and answers the
// call with its Reply.
void answer_on_own_thread(std::shared_ptr<Responder> responder, std::move_only_function<Reply()> work);

// "check": {headers?, timeout?, proxy?, target?} -> update metadata or null.
void handle_check(const UpdaterService& service, Call& call);

// The request arguments the page may pass to check and download; absent ones
// stay nullopt. Errors are the bridge's argument errors.
struct RequestArgs {
  std::optional<std::vector<update::Header>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};
std::expected<RequestArgs, std::string> read_request_args(const Call& call);

}  // namespace quill::services
