#pragma once
// The "updater" shell service: check (here), download and install.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  // call.responder, from a task of TaskRuntime::transfers() for network work.
  using Handler = void (*)(const UpdaterService& service, Call& call);

 private:
  static const std::map<std::string, Handler, std::less<>>& commands();

  std::expected<update::UpdaterSettings, std::string> settings_;
  update::SemVer current_version_;
  bool from_context_ = false;
  std::shared_ptr<const InstallTarget> install_target_ = std::make_shared<const InstallTarget>(InstallTarget::system());
};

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
