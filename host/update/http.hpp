#pragma once
// The updater's HTTP client: one GET at a time over libcurl, with the system
// trust store and proxy settings, https only unless the insecure switch is on.
// Used by the update check and the download. A transfer ends when the server
// stops sending, when its caller cancels it or at the page's time limit.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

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
};

inline constexpr std::string_view stalled_message = "the update server stopped sending";
inline constexpr std::string_view cancelled_message = "the update was cancelled";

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

// What a caller may add to a request besides its body handler.
struct TransferHooks {
  // Called once the final response's head is complete, before its body; an
  // error stops the transfer unread and becomes the request's error.
  std::function<std::expected<void, std::string>(const ResponseHead& head)> on_head;
  // Asked about once a second and with every piece; true stops the transfer
  // with `cancelled_message`.
  std::function<bool()> cancelled;
};

// The fixed User-Agent of every updater request.
std::string user_agent();

// GET `url` with the User-Agent and `options.headers`. Gives the head of the
// final response (after redirects) once the whole body went to `on_chunk`.
// Redirects (at most 10) are followed here; `options.headers` go only to the
// scheme, host and port of `url`, never to another server a redirect names.
std::expected<ResponseHead, HttpError> http_get(std::string_view url, const RequestOptions& options,
                                                const Transport& transport, const ChunkHandler& on_chunk,
                                                const TransferHooks& hooks = {});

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

// `headers` plus "Accept: <accept>" unless they already name an Accept header.
std::vector<Header> with_default_accept(std::vector<Header> headers, std::string_view accept);

}  // namespace quill::update
