#pragma once
// The updater's HTTP client over libcurl, with the system trust store and
// proxy settings, https only unless the insecure switch is on. Every transfer
// of the process runs at once in one curl multi loop on a network thread of
// its own: none waits behind another, and none holds a worker that other calls
// need. A transfer ends when the server stops sending, when its caller cancels
// it, at the page's time limit or at a bound its caller sets.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "update/memory_budget.hpp"

namespace quill::update {

using Header = std::pair<std::string, std::string>;

// What the page may set for a request; an update carries these from the
// check on to its download.
struct RequestOptions {
  std::vector<Header> headers;
  std::optional<std::chrono::milliseconds> timeout;  // none: no time limit
  std::optional<std::string> proxy;                  // none: the system's proxy settings
};

// Transport switches of the updater settings.
struct Transport {
  bool allow_insecure_protocol = false;  // http (and https) instead of https only
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Tests: a CA bundle trusted in place of the system store.
  std::string ca_file;
  // A transfer that receives less than 1 KiB in this long has stopped
  // ("the update server stopped sending"); tests shorten it.
  std::chrono::milliseconds stall_window{60'000};
  // The largest download taken (the update's archive); tests make it small.
  std::uint64_t max_download = std::uint64_t{1} << 30;
  // A check request that has not ended in this long fails (check_timeout_message).
  std::chrono::milliseconds check_window{120'000};
  // A download that receives less than floor_rate bytes a second on average
  // over a floor window fails (slow_download_message).
  std::chrono::milliseconds floor_window{300'000};
  std::uint64_t floor_rate = 1024;
  // Where the memory of every archive downloaded or kept is counted; tests
  // give a small one of their own.
  std::shared_ptr<MemoryBudget> budget = MemoryBudget::process();
};

inline constexpr std::string_view stalled_message = "the update server stopped sending";
inline constexpr std::string_view cancelled_message = "the update was cancelled";
inline constexpr std::string_view check_timeout_message =
    "the update server did not send its manifest within 2 minutes";
inline constexpr std::string_view slow_download_message =
    "the update server sent less than 1 KiB a second for 5 minutes";

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // of the final response, in order
  // Content-Length when it is a plain decimal number (an optional "+" allowed).
  std::optional<std::uint64_t> content_length;
};

struct HttpError {
  std::string message;  // curl's message, or the chunk handler's error
  long status = 0;      // the response's status when the failure came after its head; 0: no response
};

// Called for every piece of the body as it arrives, with the response head
// (complete before the first piece). An error stops the transfer and becomes
// the request's error.
using ChunkHandler =
    std::function<std::expected<void, std::string>(const ResponseHead& head, std::span<const std::uint8_t> chunk)>;

// Cancels transfers from any thread, at any moment: before their head too.
// One cancellation may serve several transfers one after the other.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// A bound over a whole request (redirects included) that ends it with `message`.
struct Limit {
  std::chrono::milliseconds window{};
  std::string message;
};

// What a caller may add to a request besides its body handler. Every hook
// runs on the network thread and must not block.
struct TransferHooks {
  // Called once the final response's head is complete, before its body; an
  // error stops the transfer unread and becomes the request's error.
  std::function<std::expected<void, std::string>(const ResponseHead& head)> on_head;
  // Asked a few times a second; true stops the transfer with `cancelled_message`.
  std::function<bool()> cancelled;
  std::shared_ptr<Cancellation> cancellation;
  // Called a few times a second while the transfer runs (progress merging).
  std::function<void()> on_tick;
  // Sent with every request (redirects to other servers too) unless the
  // page's headers sent with it name an Accept header of their own.
  std::string default_accept;
  // The request must end within this window.
  std::optional<Limit> deadline;
  // The request must average `floor_rate` bytes a second over each window.
  std::optional<Limit> floor;
  std::uint64_t floor_rate = 0;
};

using HttpResult = std::expected<ResponseHead, HttpError>;
using HttpDone = std::move_only_function<void(HttpResult result)>;

// The fixed User-Agent of every updater request.
std::string user_agent();

// Starts a GET of `url` with the User-Agent and `options.headers` on the
// network thread, at once. `done` runs there once, with the head of the final
// response (after redirects) once the whole body went to `on_chunk`, or the
// error. Redirects (301, 302, 303, 307, 308; at most 10) are followed here;
// `options.headers` go only to the scheme, host and port of `url`, never to
// another server a redirect names.
void http_start(std::string url, RequestOptions options, Transport transport, ChunkHandler on_chunk,
                TransferHooks hooks, HttpDone done);

// http_start, waiting for the end. Never call it on the network thread.
HttpResult http_get(std::string_view url, const RequestOptions& options, const Transport& transport,
                    const ChunkHandler& on_chunk, const TransferHooks& hooks = {});

// Parses an absolute address; gives its scheme in lower case, or curl's reason.
std::expected<std::string, std::string> url_scheme(std::string_view url);

// The standard reason phrase of a status code ("Not Found"), if it has one.
std::optional<std::string_view> reason_phrase(long status);

// RFC 7230: a header name is a token; a value holds no control characters
// other than tab. The error names the header, never its value.
std::expected<void, std::string> check_header(std::string_view name, std::string_view value);

// Headers as the page passes them: a list of [name, value] pairs or an object
// of name to value. The error is the reason only.
std::expected<std::vector<Header>, std::string> headers_from_json(const json& value);

}  // namespace quill::update
