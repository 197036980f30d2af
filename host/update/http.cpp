#include "update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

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

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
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

struct Transfer {
  CURL* curl = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  ResponseHead head;
  bool head_done = false;
  std::string handler_error;

  // The head is settled once the first body byte (or the end) arrives.
  void finish_head() {
    if (head_done) return;
    head_done = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    for (const auto& [name, value] : head.headers)
      if (iequals(name, "Content-Length")) head.content_length = parse_content_length(value);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  try {
    // Each response (redirects, interim answers) starts with its status line.
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->head.headers.emplace_back(std::string(trim_field(line.substr(0, colon))),
                                   std::string(trim_field(line.substr(colon + 1))));
    }
  } catch (const std::exception&) {
    return 0;  // stops the transfer
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->finish_head();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data), size * count);
  // Nothing may be thrown through curl.
  try {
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

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string user_agent() { return "quillory-updater/" + std::string(config::version_text); }

std::expected<ResponseHead, HttpError> http_get(std::string_view url, const RequestOptions& options,
                                                const Transport& transport, const ChunkHandler& on_chunk) {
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

  Transfer t;
  t.curl = curl.get();
  t.on_chunk = &on_chunk;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  const std::string agent = user_agent();
  const char* protocols = transport.allow_insecure_protocol ? "http,https" : "https";

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (options.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, options.proxy->c_str());
  if (!transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, transport.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, transport.accept_invalid_hostnames ? 0L : 2L);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    HttpError error;
    if (!t.handler_error.empty())
      error.message = t.handler_error;
    else
      error.message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A redirect being followed is no answer: the failure is the next request's.
    const bool followed = status >= 300 && status < 400 && std::ranges::any_of(t.head.headers, [](const auto& h) {
                            return iequals(h.first, "Location");
                          });
    error.status = followed ? 0 : status;
    return std::unexpected(std::move(error));
  }
  t.finish_head();
  return std::move(t.head);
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
