/*
 * Checks the configured endpoints one at a time for a release manifest, without blocking, on the
 * network thread. start_check fills a shared CheckRun and calls ask_next, which starts a GET whose
 * chunk handler collects the body into text. When the transfer ends, answered either ends the
 * whole check through done or remembers why the endpoint was skipped and asks the next one. Once
 * every endpoint is used, the last remembered reason is reported, or a generic message if none
 * was. check_for_update wraps this in a promise so the caller waits for the result.
 */
#include "update/check.hpp"

#include <future>

#include "update/manifest.hpp"

namespace quill::update {
namespace {

bool success(long status) { return status >= 200 && status <= 299; }

// A release manifest is a few kilobytes: far more is not one.
constexpr std::size_t manifest_limit = 1 << 20;
constexpr std::string_view too_large = "the update manifest is larger than 1 MiB";

// The endpoints asked one after the other, each request started from the end
// of the one before, on the network thread.
struct CheckRun : std::enable_shared_from_this<CheckRun> {
  UpdaterSettings settings;
  SemVer current;
  CheckOptions options;
  std::move_only_function<void(CheckResult)> done;
  // Index of the endpoint ask_next asks next; it equals endpoints.size() once all have been tried.
  std::size_t next = 0;
  // Why the latest skipped endpoint failed; it is reported only if no later endpoint ends the
  // check.
  std::optional<std::string> remembered;
  std::string text;
  // Set by the chunk handler when the body would pass manifest_limit, so answered can tell this
  // stop from other transfer failures.
  bool oversized = false;

  // Both callbacks hold a shared_ptr to the run, which keeps it alive between requests when
  // nothing else owns it. An endpoint whose scheme does not parse ends the whole check instead of
  // moving on.
  void ask_next() {
    if (next == settings.endpoints.size()) return end_without_manifest();
    const auto& endpoint = settings.endpoints[next++];
    if (auto scheme = url_scheme(endpoint); !scheme) return done(std::unexpected(scheme.error()));
    text.clear();
    oversized = false;
    TransferHooks hooks;
    hooks.cancelled = options.cancelled;
    hooks.cancellation = options.cancellation;
    hooks.default_accept = "application/json";
    hooks.deadline = Limit{settings.transport.check_window, std::string(check_timeout_message)};
    http_start(
        endpoint, options.request, settings.transport,
        [self = shared_from_this()](const ResponseHead& answer,
                                    std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
          // A failed answer's body is not needed: stop reading it.
          if (!success(answer.status)) return std::unexpected(std::string("failed answer"));
          // Checked before appending, so text never grows past manifest_limit: with 10 bytes under
          // 1 MiB already held, a 20-byte chunk fails.
          if (self->text.size() + chunk.size() > manifest_limit) {
            self->oversized = true;
            return std::unexpected(std::string(too_large));
          }
          self->text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return {};
        },
        std::move(hooks), [self = shared_from_this()](HttpResult head) { self->answered(std::move(head)); });
  }

  bool cancelled() const {
    return (options.cancellation && options.cancellation->cancelled()) || (options.cancelled && options.cancelled());
  }

  void answered(HttpResult head) {
    if (cancelled()) return done(std::unexpected(std::string(cancelled_message)));
    // No answer (or one too large to be a manifest): remember why and go on.
    const long status = head ? head->status : head.error().status;
    // The oversized flag is tested first because that transfer was stopped by the chunk handler,
    // so its error message would be the handler's text. Status 0 is what an HttpError carries when
    // no head was settled.
    if (oversized || status == 0) {
      remembered = oversized ? std::string(too_large) : head.error().message;
      return ask_next();
    }
    // A failed answer stays one when its body is cut off.
    if (!success(status)) return ask_next();
    // A 204 ends the check with no update even when later endpoints remain.
    if (status == 204) return done(nullptr);
    // A failure while reading a successful answer's body ends the check.
    if (!head) return done(std::unexpected(head.error().message));
    auto parsed = parse_json_limited(text);
    // Swapping with an empty string frees the buffer itself, which clear would keep at up to 1
    // MiB.
    std::string().swap(text);
    // Too deep nesting counts as a bad manifest and moves on; any other parse error ends the
    // check.
    if (!parsed && parsed.error().too_deep) {
      remembered = "the update manifest nests deeper than " + std::to_string(max_json_nesting) + " levels";
      return ask_next();
    }
    if (!parsed) return done(std::unexpected(parsed.error().message));
    json body = std::move(*parsed);
    auto read = read_manifest(body);
    if (!read) {
      remembered = read.error();
      return ask_next();
    }
    done(offer(std::move(*read), std::move(body)));
  }

  void end_without_manifest() {
    done(std::unexpected(remembered.value_or("Could not fetch a valid release JSON from the remote")));
  }

  CheckResult offer(Manifest manifest, json raw) {
    // With allow_downgrades any different version is offered (current 2.0.0, manifest 1.9.0 gives
    // an update); otherwise only a strictly greater one.
    const bool offered = settings.allow_downgrades ? manifest.version != current : manifest.version > current;
    if (!offered) return nullptr;

    // A manifest with no download for these platform keys, or for options.target, ends the check
    // with an error instead of reporting no update.
    auto download = find_download(manifest, platform_keys(), options.target);
    if (!download) return std::unexpected(download.error());

    auto update = std::make_shared<Update>();
    update->current_version = current;
    update->version = std::move(manifest.version);
    update->url = std::move(download->url);
    update->signature = std::move(download->signature);
    update->date = manifest.pub_date;
    update->notes = std::move(manifest.notes);
    update->raw_json = std::move(raw);
    update->request = options.request;
    return update;
  }
};

}  // namespace

void start_check(UpdaterSettings settings, SemVer current, CheckOptions options,
                 std::move_only_function<void(CheckResult)> done) {
  // With no endpoints, done runs at once on the calling thread, not on the network thread.
  if (settings.endpoints.empty()) return done(std::unexpected("Updater does not have any endpoints set."));
  auto run = std::make_shared<CheckRun>();
  run->settings = std::move(settings);
  run->current = std::move(current);
  run->options = std::move(options);
  run->done = std::move(done);
  run->ask_next();
}

CheckResult check_for_update(const UpdaterSettings& settings, const SemVer& current, const CheckOptions& options) {
  std::promise<CheckResult> result;
  auto ended = result.get_future();
  // Capturing result by reference holds because this frame waits on ended until done has set it.
  start_check(settings, current, options, [&result](CheckResult r) { result.set_value(std::move(r)); });
  return ended.get();
}

}  // namespace quill::update
