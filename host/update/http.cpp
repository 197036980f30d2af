#include "update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <tuple>

#include "config/constants.hpp"
#include "core/handle.hpp"
#include "core/trim.hpp"

namespace quill::update {
namespace {

using curl_ptr = handle<CURL*, curl_easy_cleanup>;
using curl_slist_ptr = handle<curl_slist*, curl_slist_free_all>;
using curl_url_ptr = handle<CURLU*, curl_url_cleanup>;
using curl_text_ptr = handle<char*, curl_free>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// A header's name or value without the blanks around it and the line end.
std::string_view trim_field(std::string_view s) { return trim_back(trim_front(s, " \t"), " \t\r\n"); }

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// One request of a GET: the first, or one after a redirect.
struct Transfer {
  using clock = std::chrono::steady_clock;

  CURL* curl = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  const TransferHooks* hooks = nullptr;
  std::string url;
  ResponseHead head;
  bool head_done = false;
  std::optional<std::string> redirect;  // where a followed redirect goes next
  std::string handler_error;
  std::string_view stopped;  // why the progress check stopped it
  std::chrono::milliseconds stall_window{};
  clock::time_point window_start = clock::now();
  curl_off_t window_bytes = 0;

  // Settles the head of a final response, or marks a redirect to follow.
  // False stops the transfer before its body.
  bool finish_head() {
    head_done = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    for (const auto& [name, value] : head.headers)
      if (iequals(name, "Content-Length")) head.content_length = parse_content_length(value);
    if (auto location = redirect_location(); !location.empty()) {
      auto next = resolve(url, location);
      if (!next) {
        handler_error = next.error();
        return false;
      }
      // The redirect's own body is not needed.
      redirect = std::move(*next);
      return false;
    }
    if (!hooks->on_head) return true;
    auto ok = hooks->on_head(head);
    if (!ok) handler_error = ok.error();
    return ok.has_value();
  }

  // The Location of a redirect a browser follows with a GET; "" otherwise.
  std::string_view redirect_location() const {
    if (head.status != 301 && head.status != 302 && head.status != 303 && head.status != 307 && head.status != 308)
      return {};
    for (const auto& [name, value] : head.headers)
      if (iequals(name, "Location")) return value;
    return {};
  }

  static std::expected<std::string, std::string> resolve(const std::string& base, std::string_view location) {
    curl_url_ptr u(curl_url());
    if (!u) return std::unexpected("Out of memory");
    const std::string text(location);
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
      return std::unexpected(curl_url_strerror(rc));
    // Relative to the address that answered, as curl itself follows them.
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
        rc != CURLUE_OK)
      return std::unexpected(curl_url_strerror(rc));
    curl_text_ptr out;
    if (auto rc = curl_url_get(u.get(), CURLUPART_URL, out.out(), 0); rc != CURLUE_OK)
      return std::unexpected(curl_url_strerror(rc));
    return std::string(out.get());
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Trailers after a chunked body change nothing.
  if (t->head_done) return size * count;
  try {
    // Each response (interim answers too) starts with its status line.
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      // An interim answer (100 Continue) is followed by the real one.
      if (status >= 200 && !t->finish_head()) return 0;  // stops the transfer
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->head.headers.emplace_back(std::string(trim_field(line.substr(0, colon))),
                                   std::string(trim_field(line.substr(colon + 1))));
    }
  } catch (const std::exception& e) {
    t->handler_error = e.what();
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data), size * count);
  // Nothing may be thrown through curl.
  try {
    if (!t->head_done && !t->finish_head()) return CURL_WRITEFUNC_ERROR;
    auto ok = (*t->on_chunk)(t->head, bytes);
    if (!ok) {
      t->handler_error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (const std::exception& e) {
    t->handler_error = e.what();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// Less than this in a stall window: the server has stopped sending.
constexpr curl_off_t stall_bytes = 1024;

// curl calls this about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (t->hooks->cancelled && t->hooks->cancelled()) {
      t->stopped = cancelled_message;
      return 1;
    }
  } catch (const std::exception& e) {
    t->handler_error = e.what();
    return 1;
  }
  const auto now = Transfer::clock::now();
  if (now - t->window_start >= t->stall_window) {
    if (received - t->window_bytes < stall_bytes) {
      t->stopped = stalled_message;
      return 1;
    }
    t->window_start = now;
    t->window_bytes = received;
  }
  return 0;
}

// Scheme, host and port: who a request goes to.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  curl_url_ptr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin out;
  for (auto [part, field, flags] :
       {std::tuple{CURLUPART_SCHEME, &out.scheme, 0u}, std::tuple{CURLUPART_HOST, &out.host, 0u},
        std::tuple{CURLUPART_PORT, &out.port, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
    curl_text_ptr text;
    if (curl_url_get(u.get(), part, text.out(), flags) != CURLUE_OK) return std::nullopt;
    field->assign(text.get());
    std::ranges::transform(*field, field->begin(), [](char c) { return lower(c); });
  }
  return out;
}

constexpr int max_redirects = 10;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string user_agent() { return "quillory-updater/" + std::string(config::version_text); }

std::expected<ResponseHead, HttpError> http_get(std::string_view url, const RequestOptions& options,
                                                const Transport& transport, const ChunkHandler& on_chunk,
                                                const TransferHooks& hooks) {
  global_init();
  curl_ptr curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpError{"Failed to initialize the HTTP client", 0});

  curl_slist_ptr header_list;
  for (const auto& [name, value] : options.headers) {
    // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    auto* appended = curl_slist_append(header_list.get(), line.c_str());
    if (!appended) return std::unexpected(HttpError{"Out of memory", 0});
    header_list.release();
    header_list.reset(appended);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string agent = user_agent();
  const char* protocols = transport.allow_insecure_protocol ? "http,https" : "https";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // curl would send the page's headers to every server a redirect names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  // A silently dead connection (a laptop asleep, a changed network) is noticed.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 10L);
  if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());
  if (!transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, transport.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, transport.accept_invalid_hostnames ? 0L : 2L);

  // The page's time limit covers the whole request, redirects included.
  const auto deadline = options.timeout ? std::optional(Transfer::clock::now() + *options.timeout) : std::nullopt;
  const auto addressed = origin_of(std::string(url));
  std::string target(url);
  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.curl = c;
    t.on_chunk = &on_chunk;
    t.hooks = &hooks;
    t.url = target;
    t.stall_window = transport.stall_window;
    error_buffer[0] = '\0';
    const bool same_origin = addressed && origin_of(target) == addressed;
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, same_origin ? header_list.get() : nullptr);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Transfer::clock::now());
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }

    CURLcode rc = curl_easy_perform(c);
    // Headers always end in a blank line; this only guards against an answer without one.
    if (rc == CURLE_OK && !t.head_done && !t.finish_head() && !t.redirect)
      return std::unexpected(HttpError{t.handler_error, t.head.status});
    if (t.redirect) {
      // A redirect being followed is no answer: a failure is the next request's.
      if (redirects == max_redirects)
        return std::unexpected(HttpError{"Maximum (" + std::to_string(max_redirects) + ") redirects followed", 0});
      target = std::move(*t.redirect);
      continue;
    }
    if (rc != CURLE_OK) {
      HttpError error;
      if (!t.stopped.empty())
        error.message = t.stopped;
      else if (!t.handler_error.empty())
        error.message = t.handler_error;
      else
        error.message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
      error.status = t.head_done ? t.head.status : 0;
      return std::unexpected(std::move(error));
    }
    return std::move(t.head);
  }
}

std::expected<std::string, std::string> url_scheme(std::string_view url) {
  global_init();
  curl_url_ptr u(curl_url());
  if (!u) return std::unexpected("Out of memory");
  const std::string text(url);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(curl_url_strerror(rc));
  curl_text_ptr scheme;
  if (auto rc = curl_url_get(u.get(), CURLUPART_SCHEME, scheme.out(), 0); rc != CURLUE_OK)
    return std::unexpected(curl_url_strerror(rc));
  return std::string(scheme.get());
}

std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::expected<void, std::string> check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return std::unexpected("invalid HTTP header name");
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return std::unexpected("invalid HTTP header value for `" + std::string(name) + "`");
  }
  return {};
}

std::expected<std::vector<Header>, std::string> headers_from_json(const json& value) {
  std::vector<Header> out;
  auto add = [&](const json& name, const json& val) -> std::expected<void, std::string> {
    if (!name.is_string() || !val.is_string()) return std::unexpected("expected a header name and value as strings");
    const auto& n = name.get_ref<const std::string&>();
    const auto& v = val.get_ref<const std::string&>();
    if (auto ok = check_header(n, v); !ok) return ok;
    out.emplace_back(n, v);
    return {};
  };
  if (value.is_object()) {
    for (const auto& [name, val] : value.items())
      if (auto ok = add(json(name), val); !ok) return std::unexpected(ok.error());
    return out;
  }
  if (!value.is_array()) return std::unexpected("expected a list of [name, value] pairs");
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2) return std::unexpected("expected a list of [name, value] pairs");
    if (auto ok = add(pair[0], pair[1]); !ok) return std::unexpected(ok.error());
  }
  return out;
}

std::vector<Header> with_default_accept(std::vector<Header> headers, std::string_view accept) {
  bool has_accept = std::ranges::any_of(headers, [](const Header& h) { return iequals(h.first, "Accept"); });
  if (!has_accept) headers.emplace_back("Accept", std::string(accept));
  return headers;
}

}  // namespace quill::update
