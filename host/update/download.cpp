#include "update/download.hpp"

#include <algorithm>
#include <new>

#include "core/size_text.hpp"
#include "update/minisign.hpp"

namespace quill::update {
namespace {

std::string status_failure(long status) {
  auto reason = reason_phrase(status);
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason ? *reason : "<unknown status code>") + "`";
}

bool success(long status) { return status >= 200 && status <= 299; }

std::string too_large(std::uint64_t limit) { return "the update is larger than " + size_text(limit); }

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> download_archive(std::string_view url,
                                                                       const RequestOptions& options,
                                                                       const Transport& transport, Channel& events,
                                                                       std::function<bool()> cancelled) {
  const std::uint64_t limit = transport.max_download;
  std::vector<std::uint8_t> body;
  bool started = false;
  TransferHooks hooks;
  hooks.cancelled = std::move(cancelled);
  hooks.on_head = [&](const ResponseHead& answer) -> std::expected<void, std::string> {
    if (!success(answer.status)) return std::unexpected(status_failure(answer.status));
    if (answer.content_length && *answer.content_length > limit) return std::unexpected(too_large(limit));
    return {};
  };
  auto head = http_get(
      url, options, transport,
      // on_head has refused a failed answer before its body.
      [&](const ResponseHead& answer, std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        if (chunk.empty()) return {};
        if (chunk.size() > limit - body.size()) return std::unexpected(too_large(limit));
        // Runs inside curl's callback: nothing may be thrown through it.
        try {
          // Grown by hand so the buffer never holds room beyond the bound.
          if (body.capacity() - body.size() < chunk.size())
            body.reserve(std::min<std::uint64_t>(limit, std::max(body.capacity() * 2, body.size() + chunk.size())));
          body.insert(body.end(), chunk.begin(), chunk.end());
        } catch (const std::bad_alloc&) {
          return std::unexpected(std::string("not enough memory for the update"));
        }
        if (!started) {
          started = true;
          json length = answer.content_length ? json(*answer.content_length) : json(nullptr);
          events.send({{"event", "Started"}, {"data", {{"contentLength", length}}}});
        }
        events.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return {};
      },
      hooks);
  if (!head) {
    // A failed answer whose body is cut off is reported by its status all the same.
    const long status = head.error().status;
    if (status != 0 && !success(status)) return std::unexpected(status_failure(status));
    return std::unexpected(head.error().message);
  }
  events.send({{"event", "Finished"}});
  return body;
}

std::expected<void, std::string> verify_archive(const UpdaterSettings& settings, const Update& update,
                                                std::span<const std::uint8_t> archive) {
  return verify_update(settings.pubkey, update.signature, archive, update.version.to_string(),
                       settings.require_signed_version);
}

}  // namespace quill::update
