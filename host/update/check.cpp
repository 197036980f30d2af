#include "update/check.hpp"

#include "update/manifest.hpp"

namespace quill::update {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<std::shared_ptr<Update>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                     const SemVer& current,
                                                                     const CheckOptions& options) {
  if (settings.endpoints.empty()) return std::unexpected("Updater does not have any endpoints set.");

  RequestOptions request = options.request;
  request.headers = with_default_accept(std::move(request.headers), "application/json");

  std::optional<std::string> remembered;
  std::optional<Manifest> manifest;
  json raw;
  for (const auto& endpoint : settings.endpoints) {
    if (auto scheme = url_scheme(endpoint); !scheme) return std::unexpected(scheme.error());
    auto response = http_get_body(endpoint, request, settings.transport);
    if (!response) {
      // A failure while reading a successful answer's body ends the check.
      const long status = response.error().status;
      if (success(status) && status != 204) return std::unexpected(response.error().message);
      remembered = response.error().message;
      continue;
    }
    const long status = response->head.status;
    if (!success(status)) continue;
    if (status == 204) return nullptr;
    json body;
    try {
      body = json::parse(response->body);
    } catch (const json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto read = read_manifest(body);
    if (!read) {
      remembered = read.error();
      continue;
    }
    remembered.reset();
    manifest = std::move(*read);
    raw = std::move(body);
    break;
  }
  if (!manifest) return std::unexpected(remembered.value_or("Could not fetch a valid release JSON from the remote"));

  const bool offered = settings.allow_downgrades ? manifest->version != current : manifest->version > current;
  if (!offered) return nullptr;

  auto download = find_download(*manifest, platform_keys(), options.target);
  if (!download) return std::unexpected(download.error());

  auto update = std::make_shared<Update>();
  update->current_version = current;
  update->version = std::move(manifest->version);
  update->url = std::move(download->url);
  update->signature = std::move(download->signature);
  update->date = manifest->pub_date;
  update->notes = std::move(manifest->notes);
  update->raw_json = std::move(raw);
  update->request = options.request;
  return update;
}

}  // namespace quill::update
