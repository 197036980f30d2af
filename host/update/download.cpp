#include "update/download.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <new>

#include "core/size_text.hpp"
#include "update/minisign.hpp"

namespace quill::update {
namespace {

using clock = std::chrono::steady_clock;

std::string status_failure(long status) {
  auto reason = reason_phrase(status);
  return "`Download request failed with status: " + std::to_string(status) + " " +
         std::string(reason ? *reason : "<unknown status code>") + "`";
}

bool success(long status) { return status >= 200 && status <= 299; }

std::string too_large(std::uint64_t limit) { return "the update is larger than " + size_text(limit); }

// Progress for the page, merged so that a body cut into tiny pieces never
// sends more than a few messages a second nor runs ahead of the main loop.
struct Progress {
  std::shared_ptr<Channel> events;
  std::uint64_t pending = 0;  // arrived, not yet sent
  bool started = false;
  clock::time_point last_sent{};
  // Progress messages sent that the page has not been handed yet.
  std::shared_ptr<std::atomic<int>> undelivered = std::make_shared<std::atomic<int>>(0);

  void arrived(const ResponseHead& head, std::uint64_t bytes) {
    pending += bytes;
    if (!started) {
      started = true;
      json length = head.content_length ? json(*head.content_length) : json(nullptr);
      events->send({{"event", "Started"}, {"data", {{"contentLength", length}}}});
      return send();
    }
    maybe_send();
  }
  void maybe_send() {
    if (pending > 0 && undelivered->load() == 0 && clock::now() - last_sent >= progress_interval) send();
  }
  void send() {
    ++*undelivered;
    events->send_then({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}},
                      [undelivered = undelivered] { --*undelivered; });
    pending = 0;
    last_sent = clock::now();
  }
  void finished() {
    if (pending > 0) send();
    events->send({{"event", "Finished"}});
  }
};

struct DownloadRun {
  std::uint64_t limit = 0;
  ArchiveBytes body;
  Progress progress;
  std::string refusal;  // why the budget refused, once it has
};

}  // namespace

std::string budget_message(std::uint64_t limit) {
  return "the update archives downloading and kept would take more than " + size_text(limit) + " together";
}

void start_download(std::string url, RequestOptions options, const Transport& transport,
                    std::shared_ptr<Channel> events, std::function<bool()> cancelled,
                    std::shared_ptr<Cancellation> cancellation,
                    std::move_only_function<void(std::expected<ArchiveBytes, std::string>)> done) {
  auto run = std::make_shared<DownloadRun>();
  run->limit = transport.max_download;
  run->body.reservation = MemoryReservation(transport.budget);
  run->progress.events = std::move(events);
  const std::uint64_t budget_limit = transport.budget ? transport.budget->limit() : run->limit;

  TransferHooks hooks;
  hooks.cancelled = std::move(cancelled);
  hooks.cancellation = std::move(cancellation);
  hooks.default_accept = "application/octet-stream";
  hooks.floor = Limit{transport.floor_window, std::string(slow_download_message)};
  hooks.floor_rate = transport.floor_rate;
  hooks.on_tick = [run] { run->progress.maybe_send(); };
  hooks.on_head = [run, budget_limit](const ResponseHead& answer) -> std::expected<void, std::string> {
    if (!success(answer.status)) return std::unexpected(status_failure(answer.status));
    if (answer.content_length && *answer.content_length > run->limit) return std::unexpected(too_large(run->limit));
    // The announced body's room is taken now, so two downloads can't both count on it.
    if (answer.content_length && !run->body.reservation.grow_to(*answer.content_length))
      return std::unexpected(budget_message(budget_limit));
    return {};
  };
  auto on_chunk = [run, budget_limit](const ResponseHead& answer,
                                      std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    if (chunk.empty()) return {};
    auto& body = run->body.bytes;
    if (chunk.size() > run->limit - body.size()) return std::unexpected(too_large(run->limit));
    // Runs inside curl's callback: nothing may be thrown through it.
    try {
      // Grown by hand so the buffer never holds room beyond the bounds:
      // doubling up to the download's bound, else just what it needs.
      if (body.capacity() - body.size() < chunk.size()) {
        const std::uint64_t need = body.size() + chunk.size();
        auto room = std::max<std::uint64_t>(need, std::min<std::uint64_t>(run->limit, body.capacity() * 2));
        if (!run->body.reservation.grow_to(room)) {
          room = need;
          if (!run->body.reservation.grow_to(room)) return std::unexpected(budget_message(budget_limit));
        }
        body.reserve(room);
      }
      body.insert(body.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("not enough memory for the update"));
    }
    run->progress.arrived(answer, chunk.size());
    return {};
  };
  http_start(std::move(url), std::move(options), transport, std::move(on_chunk), std::move(hooks),
             [run, done = std::move(done)](HttpResult head) mutable {
               if (!head) {
                 // A failed answer whose body is cut off is reported by its status all the same.
                 const long status = head.error().status;
                 if (status != 0 && !success(status)) return done(std::unexpected(status_failure(status)));
                 return done(std::unexpected(head.error().message));
               }
               run->progress.finished();
               done(std::move(run->body));
             });
}

std::expected<ArchiveBytes, std::string> download_archive(std::string_view url, const RequestOptions& options,
                                                          const Transport& transport, Channel& events,
                                                          std::function<bool()> cancelled) {
  std::promise<std::expected<ArchiveBytes, std::string>> result;
  auto ended = result.get_future();
  // The caller's channel outlives the wait.
  std::shared_ptr<Channel> borrowed(&events, [](Channel*) {});
  start_download(std::string(url), options, transport, borrowed, std::move(cancelled), nullptr,
                 [&result](std::expected<ArchiveBytes, std::string> r) { result.set_value(std::move(r)); });
  return ended.get();
}

std::expected<void, std::string> verify_archive(const UpdaterSettings& settings, const Update& update,
                                                std::span<const std::uint8_t> archive) {
  return verify_update(settings.pubkey, update.signature, archive, update.version.to_string(),
                       settings.require_signed_version);
}

}  // namespace quill::update
