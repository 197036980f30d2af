#include "update/check.hpp"

#include "update/manifest.hpp"

namespace quill::update {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

// A release manifest is a few kilobytes: far more is not one.
constexpr std::size_t manifest_limit = 1 << 20;
constexpr std::string_view too_large = "the update manifest is larger than 1 MiB";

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
    std::string text;
    bool oversized = false;
    auto head = http_get(
        endpoint, request, settings.transport,
        [&](const ResponseHead& answer, std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
          // A failed answer's body is not needed: stop reading it.
          if (!success(answer.status)) return std::unexpected(std::string("failed answer"));
          if (text.size() + chunk.size() > manifest_limit) {
            oversized = true;
            return std::unexpected(std::string(too_large));
          }
          text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return {};
        },
        {.cancelled = options.cancelled});
    if (options.cancelled && options.cancelled()) return std::unexpected(std::string(cancelled_message));
    // No answer (or one too large to be a manifest): remember why and go on.
    const long status = head ? head->status : head.error().status;
    if (oversized || status == 0) {
      remembered = oversized ? std::string(too_large) : head.error().message;
      continue;
    }
    // A failed answer stays one when its body is cut off.
    if (!success(status)) continue;
    if (status == 204) return nullptr;
    // A failure while reading a successful answer's body ends the check.
    if (!head) return std::unexpected(head.error().message);
    auto parsed = parse_json_limited(text);
    if (!parsed && parsed.error().too_deep) {
      remembered = "the update manifest nests deeper than " + std::to_string(max_json_nesting) + " levels";
      continue;
    }
    if (!parsed) return std::unexpected(parsed.error().message);
    json body = std::move(*parsed);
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
