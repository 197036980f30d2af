#pragma once
// Looking for a newer release: the endpoints in order, the manifest, the
// version rule and the download for this platform.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/http.hpp"
#include "update/semver.hpp"
#include "update/settings.hpp"
#include "update/update.hpp"

namespace quill::update {

struct CheckOptions {
  RequestOptions request;
  std::optional<std::string> target;  // replaces the build's platform keys
  // Asked while a request runs; true stops the check with cancelled_message.
  std::function<bool()> cancelled;
  std::shared_ptr<Cancellation> cancellation;
};

// Null when there is no newer release (or an endpoint answered 204).
using CheckResult = std::expected<std::shared_ptr<Update>, std::string>;

// Starts the check on the network thread; `done` runs there once with its
// result. Each endpoint's request must end within transport.check_window.
void start_check(UpdaterSettings settings, SemVer current, CheckOptions options,
                 std::move_only_function<void(CheckResult)> done);

// start_check, waiting for the end.
CheckResult check_for_update(const UpdaterSettings& settings, const SemVer& current, const CheckOptions& options);

}  // namespace quill::update
