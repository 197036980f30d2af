/*
 * Runs HTTP GET transfers with libcurl on one background network thread. http_start configures a
 * curl easy handle inside a Job and queues it on the NetworkLoop, which drives all jobs through
 * one multi handle. For each job, on_header collects every response head and on_body streams body
 * bytes to the caller's ChunkHandler. The loop follows redirects itself by restarting the same
 * handle at the resolved Location, so the caller's headers reach only the origin first addressed.
 * On each tick the loop checks every job's cancellation, deadline, stall window and minimum-rate
 * window, and a queued job's done runs once, from finish.
 */
#include "update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <tuple>

#include "config/constants.hpp"
#include "core/ascii.hpp"
#include "core/handle.hpp"
#include "core/trim.hpp"

namespace quill::update {
namespace {

using curl_ptr = handle<CURL*, curl_easy_cleanup>;
using curl_slist_ptr = handle<curl_slist*, curl_slist_free_all>;
using curl_url_ptr = handle<CURLU*, curl_url_cleanup>;
using curl_text_ptr = handle<char*, curl_free>;
using clock = std::chrono::steady_clock;

// curl_global_init must come before other curl calls and is not thread-safe; call_once runs it
// once even when several threads start requests together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A header's name or value without the blanks around it and the line end.
std::string_view trim_field(std::string_view s) { return trim_back(trim_front(s, " \t"), " \t\r\n"); }

// Only an optional '+' followed by ASCII digits is accepted. Anything else, including an empty
// value or one too large for 64 bits, gives nullopt, meaning an unknown length, not an error. For
// example, "+123" gives 123, while "-1" and "12 3" give nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Scheme, host and port: who a request goes to. A change of any of them
// (http to https on the same host and port too) is another origin.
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
    std::ranges::transform(*field, field->begin(), ascii_lower);
  }
  return out;
}

// A limit on the whole chain, counted in Job::redirects across every hop of one job.
constexpr int max_redirects = 10;
// Less than this in a stall window: the server has stopped sending.
constexpr std::uint64_t stall_bytes = 1024;
// A response head is a few hundred bytes; far more is not one.
constexpr std::size_t head_limit = 256 * 1024;
// How often the loop looks at every transfer's clocks and cancellation.
constexpr auto tick = std::chrono::milliseconds(200);

// An absolute Location replaces base, while a relative one is resolved against it. CURLU_URLENCODE
// and CURLU_ALLOW_SPACE make raw spaces and similar characters get encoded instead of rejected.
std::expected<std::string, std::string> resolve(const std::string& base, std::string_view location) {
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

// An empty vector gives a null list, which curl takes as no custom headers. curl_slist_append
// returns the list's head, which is the old pointer once the list is non-empty. The handle
// therefore releases the old pointer without freeing it before taking the returned one; otherwise
// the nodes would be freed twice. On failure, the handle frees the part built so far.
std::expected<curl_slist_ptr, std::string> header_list(const std::vector<Header>& headers) {
  curl_slist_ptr list;
  for (const auto& [name, value] : headers) {
    // curl drops a header given as "Name:"; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    auto* appended = curl_slist_append(list.get(), line.c_str());
    if (!appended) return std::unexpected("Out of memory");
    list.release();
    list.reset(appended);
  }
  return list;
}

// One GET with its redirects, owned by the network loop.
struct Job {
  curl_ptr curl;
  std::string url;  // of the request under way
  // Origin of the first URL; nullopt when it does not parse, in which case no request gets
  // own_headers.
  std::optional<Origin> addressed;
  curl_slist_ptr own_headers;    // the page's headers (and the default Accept): to the addressed origin
  curl_slist_ptr other_headers;  // the default Accept alone: to every other origin
  RequestOptions options;
  ChunkHandler on_chunk;
  TransferHooks hooks;
  HttpDone done;
  // Copied from the transport: a window in which fewer than stall_bytes arrive fails the job with
  // stalled_message.
  std::chrono::milliseconds stall_window{};
  // Fixed once when the job is created, so all redirects share one time budget; start_request
  // turns what is left into CURLOPT_TIMEOUT_MS.
  std::optional<clock::time_point> page_deadline;
  clock::time_point started = clock::now();
  int redirects = 0;
  // curl writes its detailed error text here through CURLOPT_ERRORBUFFER; it is cleared for each
  // request.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Of the request under way.
  ResponseHead head;
  // Bytes of every header line of the current request, interim responses included, checked against
  // head_limit.
  std::size_t head_bytes = 0;
  // Set once the final head is settled: later header lines are trailers, and on_body must not
  // settle the head again.
  bool head_done = false;
  std::optional<std::string> redirect;  // where a followed redirect goes next
  // Why one of this file's callbacks stopped the transfer; completed prefers it over curl's own
  // error text.
  std::string handler_error;

  // Body bytes of every request, and where each window began.
  std::uint64_t received = 0;
  // Start times of the current stall and floor windows. Each mark is the value of received when
  // its window began, so received minus the mark is the bytes that arrived in that window.
  clock::time_point stall_start = started, floor_start = started;
  std::uint64_t stall_mark = 0, floor_mark = 0;

  // Settles the head of a final response, or marks a redirect to follow.
  // False stops the transfer before its body.
  bool finish_head() {
    // Reached from on_header at the blank line that ends a final head, from on_body if the body
    // starts first, or from completed when an answer had no blank line.
    head_done = true;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &head.status);
    // A later Content-Length replaces an earlier one, and one that does not parse clears the
    // length again.
    for (const auto& [name, value] : head.headers)
      if (ascii_iequals(name, "Content-Length")) head.content_length = parse_content_length(value);
    // A redirect never reaches on_head. Returning false makes the callback abort the transfer, and
    // completed then sees redirect set and restarts the request.
    if (auto location = redirect_location(); !location.empty()) {
      auto next = resolve(url, location);
      if (!next) {
        handler_error = "the update server redirected to an address that does not parse: " + next.error();
        // Not an answer of the server's: no status.
        head.status = 0;
        return false;
      }
      // The redirect's own body is not needed.
      redirect = std::move(*next);
      return false;
    }
    // Without on_head, every final answer's body is read, failed statuses included, so the chunk
    // handler must judge the status itself.
    if (!hooks.on_head) return true;
    auto ok = hooks.on_head(head);
    if (!ok) handler_error = ok.error();
    return ok.has_value();
  }

  // The Location of a redirect a browser follows with a GET; "" otherwise.
  std::string_view redirect_location() const {
    // Only these five statuses are followed. Other 3xx answers such as 300 or 304, and a redirect
    // status with no Location, are ordinary answers whose body is read.
    if (head.status != 301 && head.status != 302 && head.status != 303 && head.status != 307 && head.status != 308)
      return {};
    for (const auto& [name, value] : head.headers)
      if (ascii_iequals(name, "Location")) return value;
    return {};
  }

  // Why the loop's clocks or the caller stop it now; "" while it may go on.
  std::string_view overdue(clock::time_point now) {
    // The checks run in this order: cancellation, the deadline measured from the job's creation,
    // then the stall and floor windows. A window is judged only once it has fully elapsed, and
    // then restarts at now with received as its new mark. For example, with a 10 s floor window
    // and a floor_rate of 1000, fewer than 10000 bytes in that window fail the job.
    if ((hooks.cancellation && hooks.cancellation->cancelled()) || (hooks.cancelled && hooks.cancelled()))
      return cancelled_message;
    if (hooks.deadline && now - started >= hooks.deadline->window) return hooks.deadline->message;
    if (now - stall_start >= stall_window) {
      if (received - stall_mark < stall_bytes) return stalled_message;
      stall_start = now;
      stall_mark = received;
    }
    if (hooks.floor && now - floor_start >= hooks.floor->window) {
      const auto seconds = std::chrono::duration<double>(hooks.floor->window).count();
      if (static_cast<double>(received - floor_mark) < static_cast<double>(hooks.floor_rate) * seconds)
        return hooks.floor->message;
      floor_start = now;
      floor_mark = received;
    }
    return {};
  }
};

// curl calls this once per header line of every response, interim and redirect ones included, with
// the line ending still attached. Returning anything but size*count makes curl abort the transfer
// with a write error, and completed then reports handler_error if it was set.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  std::string_view line(data, size * count);
  // Trailers after a chunked body change nothing.
  if (t->head_done) return size * count;
  try {
    t->head_bytes += line.size();
    // The 256 KiB (262144 bytes) limit covers every response of one request together, interim ones
    // included.
    if (t->head_bytes > head_limit) {
      t->handler_error = "the update server's response head is larger than 256 KiB";
      return 0;
    }
    // Each response (interim answers too) starts with its status line.
    if (line.starts_with("HTTP/")) {
      // Only the headers of the latest response are kept, so an interim answer's headers never mix
      // into the final head.
      t->head.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->curl.get(), CURLINFO_RESPONSE_CODE, &status);
      // An interim answer (100 Continue) is followed by the real one.
      if (status >= 200 && !t->finish_head()) return 0;  // stops the transfer
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon are dropped.
      t->head.headers.emplace_back(std::string(trim_field(line.substr(0, colon))),
                                   std::string(trim_field(line.substr(colon + 1))));
    }
  } catch (const std::exception& e) {
    t->handler_error = e.what();
    return 0;
  }
  return size * count;
}

// When the body starts before any blank line was seen, the first bytes settle the head here; a
// redirect settled this way aborts the transfer, and completed then follows it.
// CURL_WRITEFUNC_ERROR is curl's value for aborting from a write callback.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Job*>(user);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data), size * count);
  // Nothing may be thrown through curl.
  try {
    if (!t->head_done && !t->finish_head()) return CURL_WRITEFUNC_ERROR;
    t->received += bytes.size();
    auto ok = t->on_chunk(t->head, bytes);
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

// The process's network thread: one curl multi handle driving every transfer.
class NetworkLoop {
 public:
  // Created on first use, which also starts the loop's thread.
  static NetworkLoop& get() {
    // Never destroyed: transfers may still run while the process exits.
    static auto* loop = new NetworkLoop;
    return *loop;
  }

  // Callable from any thread: the job waits in incoming_ under mutex_ until the loop's next pass,
  // and curl_multi_wakeup cuts short a curl_multi_poll that is waiting.
  void add(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }
  // Looks at every transfer's cancellation at once.
  void wake() {
    // Makes the next pass run the per-job checks without waiting for the tick to elapse.
    tick_now_ = true;
    curl_multi_wakeup(multi_);
  }

 private:
  NetworkLoop() : multi_(curl_multi_init()) {
    // A std::thread of its own: nothing else is ever queued on it.
    std::thread([this] { run(); }).detach();
  }

  // Each pass takes the queued jobs, lets curl advance every transfer and handles the finished
  // ones. It then runs the per-job checks when a tick has passed or a wake asked for them, and
  // waits up to one tick for socket activity or a wakeup.
  void run() {
    auto last_tick = clock::now();
    for (;;) {
      std::vector<std::unique_ptr<Job>> fresh;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
      }
      for (auto& job : fresh) begin(std::move(job));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Jobs are found by their easy handle, with a linear search over the running transfers.
        auto it = std::ranges::find_if(jobs_, [&](const auto& j) { return j->curl.get() == msg->easy_handle; });
        if (it != jobs_.end()) completed(it, msg->data.result);
      }
      if (const auto now = clock::now(); tick_now_.exchange(false) || now - last_tick >= tick) {
        last_tick = now;
        // next is taken before stop erases the current node, because that iterator becomes
        // invalid; iterators to the other list nodes stay valid.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
          auto next = std::next(it);
          auto& job = **it;
          if (auto why = job.overdue(now); !why.empty()) {
            // The status is kept only once a head was settled, so a timeout before any answer
            // reports 0, which CheckRun::answered reads as no answer.
            stop(it, HttpError{std::string(why), job.head_done ? job.head.status : 0});
          } else if (job.hooks.on_tick) {
            try {
              job.hooks.on_tick();
            } catch (const std::exception& e) {
              stop(it, HttpError{e.what(), job.head_done ? job.head.status : 0});
            }
          }
          it = next;
        }
      }
      // The timeout of one tick makes the checks run even when no socket is active.
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(tick.count()), nullptr);
    }
  }

  using Iter = std::list<std::unique_ptr<Job>>::iterator;

  // A job that is already cancelled or past a limit when it reaches the loop ends without sending
  // any request.
  void begin(std::unique_ptr<Job> job) {
    jobs_.push_back(std::move(job));
    if (auto why = jobs_.back()->overdue(clock::now()); !why.empty()) {
      auto it = std::prev(jobs_.end());
      return finish(it, std::unexpected(HttpError{std::string(why), 0}));
    }
    start_request(std::prev(jobs_.end()));
  }

  // Sends the job's request to job.url: the first, or one after a redirect.
  void start_request(Iter it) {
    auto& job = **it;
    CURL* c = job.curl.get();
    // Per-request state is reset so each hop of a redirect chain starts clean; received, the
    // window marks and the redirect count carry across hops.
    job.head = {};
    job.head_bytes = 0;
    job.head_done = false;
    job.redirect.reset();
    job.handler_error.clear();
    job.error_buffer[0] = '\0';
    // The page's headers go only to the first URL's origin; a redirect to any other origin carries
    // just the default Accept.
    const bool same_origin = job.addressed && origin_of(job.url) == job.addressed;
    curl_easy_setopt(c, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, same_origin ? job.own_headers.get() : job.other_headers.get());
    if (job.page_deadline) {
      // The remaining time is rounded up and kept at 1 ms or more, because 0 would mean no timeout
      // to curl. A deadline already past therefore still gives 1 ms, and the request fails almost
      // at once.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*job.page_deadline - clock::now());
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    if (auto rc = curl_multi_add_handle(multi_, c); rc != CURLM_OK)
      finish(it, std::unexpected(HttpError{curl_multi_strerror(rc), 0}));
  }

  // rc is curl's result for the whole transfer, which is a write error whenever one of this file's
  // callbacks stopped it.
  void completed(Iter it, CURLcode rc) {
    auto& job = **it;
    curl_multi_remove_handle(multi_, job.curl.get());
    // Headers always end in a blank line; this only guards against an answer without one.
    if (rc == CURLE_OK && !job.head_done && !job.finish_head() && !job.redirect)
      return finish(it, std::unexpected(HttpError{job.handler_error, job.head.status}));
    // The redirect is checked before rc because settling a redirect's head always aborts its
    // transfer with a write error.
    if (job.redirect) {
      // A redirect being followed is no answer: a failure is the next request's.
      if (job.redirects == max_redirects)
        return finish(
            it, std::unexpected(HttpError{"Maximum (" + std::to_string(max_redirects) + ") redirects followed", 0}));
      ++job.redirects;
      job.url = std::move(*job.redirect);
      return start_request(it);
    }
    // The message is handler_error if set, else curl's detailed error buffer, else the generic
    // text for rc.
    if (rc != CURLE_OK) {
      HttpError error;
      if (!job.handler_error.empty())
        error.message = job.handler_error;
      else
        error.message = job.error_buffer[0] ? job.error_buffer : curl_easy_strerror(rc);
      error.status = job.head_done ? job.head.status : 0;
      return finish(it, std::unexpected(std::move(error)));
    }
    // The body has already gone to on_chunk, so only the head is returned.
    finish(it, std::move(job.head));
  }

  // Removing the handle from the multi handle ends the transfer curl was running for it.
  void stop(Iter it, HttpError error) {
    curl_multi_remove_handle(multi_, (*it)->curl.get());
    finish(it, std::unexpected(std::move(error)));
  }

  // The job is moved out and erased before done runs, and its easy handle is cleaned up when job
  // goes out of scope after done returns. An exception from done is printed and swallowed so the
  // loop thread keeps running.
  void finish(Iter it, HttpResult result) {
    auto job = std::move(*it);
    jobs_.erase(it);
    // `done` may start the next transfer; that only queues it.
    try {
      job->done(std::move(result));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }

  CURLM* multi_;
  // Set by wake from any thread; read and cleared only by the loop.
  std::atomic<bool> tick_now_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> incoming_;
  std::list<std::unique_ptr<Job>> jobs_;  // the loop thread's alone
};

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing with 0x20 folds uppercase letters to lowercase, so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_accept(const std::vector<Header>& headers) {
  return std::ranges::any_of(headers, [](const Header& h) { return ascii_iequals(h.first, "Accept"); });
}

}  // namespace

// Wakes the loop so every transfer's cancellation is checked on its next pass instead of within a
// tick.
void Cancellation::cancel() {
  cancelled_ = true;
  NetworkLoop::get().wake();
}

std::string user_agent() { return "quillory-updater/" + std::string(config::version_text); }

void http_start(std::string url, RequestOptions options, Transport transport, ChunkHandler on_chunk,
                TransferHooks hooks, HttpDone done) {
  global_init();
  // Failures before the job is queued call done at once on the caller's thread; otherwise done
  // runs later on the network thread.
  auto fail = [&](std::string message) { done(std::unexpected(HttpError{std::move(message), 0})); };
  auto job = std::make_unique<Job>();
  job->curl.reset(curl_easy_init());
  if (!job->curl) return fail("Failed to initialize the HTTP client");

  // own holds the page's headers plus the default Accept unless the page set one (compared
  // ignoring case); other holds only the default Accept. With an empty default_accept, other
  // carries no headers at all.
  std::vector<Header> own = options.headers, other;
  if (!hooks.default_accept.empty()) {
    if (!has_accept(own)) own.emplace_back("Accept", hooks.default_accept);
    other.emplace_back("Accept", hooks.default_accept);
  }
  auto own_list = header_list(own);
  auto other_list = header_list(other);
  if (!own_list || !other_list) return fail("Out of memory");
  job->own_headers = std::move(*own_list);
  job->other_headers = std::move(*other_list);

  job->url = std::move(url);
  job->addressed = origin_of(job->url);
  job->stall_window = transport.stall_window;
  // The page's time limit covers the whole request, redirects included.
  if (options.timeout) job->page_deadline = clock::now() + *options.timeout;
  job->options = std::move(options);
  job->on_chunk = std::move(on_chunk);
  job->hooks = std::move(hooks);
  job->done = std::move(done);

  CURL* c = job->curl.get();
  // The protocol list binds the handle itself, and every redirect hop reuses that handle, so
  // without allow_insecure_protocol an http Location fails as well.
  const char* protocols = transport.allow_insecure_protocol ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, job->error_buffer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // curl would send the page's headers to every server a redirect names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  // Without this, a proxy's CONNECT response headers would reach on_header and be taken for the
  // answer's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  // Both callbacks get the Job; the pointer stays valid after the move into the loop because the
  // unique_ptr keeps the same object.
  curl_easy_setopt(c, CURLOPT_HEADERDATA, job.get());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, job.get());
  // A silently dead connection (a laptop asleep, a changed network) is noticed.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 10L);
  if (job->options.proxy) curl_easy_setopt(c, CURLOPT_PROXY, job->options.proxy->c_str());
  if (!transport.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, transport.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, transport.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, transport.accept_invalid_hostnames ? 0L : 2L);
  NetworkLoop::get().add(std::move(job));
}

// This must not be called on the network thread: it would block the loop, and done could never run
// while it waits.
HttpResult http_get(std::string_view url, const RequestOptions& options, const Transport& transport,
                    const ChunkHandler& on_chunk, const TransferHooks& hooks) {
  std::promise<HttpResult> result;
  auto ended = result.get_future();
  http_start(std::string(url), options, transport, on_chunk, hooks,
             [&result](HttpResult r) { result.set_value(std::move(r)); });
  return ended.get();
}

// Without CURLU_DEFAULT_SCHEME, a URL that lacks a scheme fails to parse, and the error carries
// curl's URL error text.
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

// Statuses not listed give nullopt, which status_failure writes as "<unknown status code>".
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

// The name must be a non-empty token. The value may hold any byte except DEL and control
// characters other than tab, so CR and LF, which would split the header line, are refused. Bytes
// from 0x80 upward pass.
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

// Accepts either an object mapping names to values or an array of two-element [name, value]
// arrays. The first invalid entry fails the whole list, and in the array form repeated names are
// all kept.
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

}  // namespace quill::update
