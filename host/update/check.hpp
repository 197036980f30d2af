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
};

// Null when there is no newer release (or an endpoint answered 204). Blocks
// on the network: run it off the main thread.
std::expected<std::shared_ptr<Update>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                     const SemVer& current,
                                                                     const CheckOptions& options);

}  // namespace quill::update
