#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace quill::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  // Folds ASCII case per byte, so "content-length" matches "Content-Length"; strings of different
  // lengths never match.
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

void run_tool(const std::string& command) {
  // The tool's output is discarded; only a non-zero exit status reports failure, as an exception
  // naming the command.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("test certificate tool failed: " + command);
}

// The CA and the server certificates, made once per process.
class Certificates {
 public:
  static Certificates& get() {
    // Built on first use and only once, even if threads ask at the same time; the CA then lasts
    // until the process exits.
    static Certificates certs;
    return certs;
  }
  const std::string& ca() const { return ca_; }

  // Certificate and key files for one subjectAltName.
  std::pair<std::string, std::string> server(const std::string& san) {
    std::lock_guard lock(mutex_);
    // Cached per SAN string, so servers with the same subject_alt_name share one certificate and
    // only the first runs openssl.
    if (auto it = servers_.find(san); it != servers_.end()) return it->second;
    // Numbered by the cache size before insertion: the first SAN gets server0, the next server1.
    const auto base = (dir_.path() / ("server" + std::to_string(servers_.size()))).string();
    dir_.write(base + ".ext", "subjectAltName=" + san +
                                  "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n");
    // The subject name is fixed; the address a client checks comes from subjectAltName in the .ext
    // file.
    run_tool("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + base + ".key' -out '" +
             base + ".csr' -subj '/CN=quill test server'");
    // Signs with the test CA for two days; the extension file adds the SAN and server-only usage.
    run_tool("openssl x509 -req -in '" + base + ".csr' -CA '" + ca_ + "' -CAkey '" + ca_key_ +
             "' -CAcreateserial -out '" + base + ".pem' -days 2 -extfile '" + base + ".ext'");
    // The mutex stays held across both tool runs, so two threads asking for the same new SAN can't
    // issue it twice.
    return servers_[san] = {base + ".pem", base + ".key"};
  }

 private:
  // Self-signed with critical CA:TRUE and keyCertSign, so a client that trusts ca.pem accepts
  // every server certificate signed here.
  Certificates() {
    ca_ = (dir_.path() / "ca.pem").string();
    ca_key_ = (dir_.path() / "ca.key").string();
    run_tool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + ca_key_ +
             "' -out '" + ca_ +
             "' -days 2 -subj '/CN=Quillory Test CA'"
             " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  }

  TempDir dir_;
  std::string ca_, ca_key_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> servers_;
};

// Unlisted codes get the word "Status": a reply of 418 with no reason starts "HTTP/1.1 418
// Status".
std::string_view generic_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// One accepted connection, over TLS or not.
class Connection {
 public:
  // With a context, the handshake blocks here, bounded by the 5-second socket timeouts, and a
  // failure leaves ok() false; without one the socket stays plain TCP and ok() is true.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd_);
      ok_ = SSL_accept(ssl_) == 1;
    }
  }
  // close_notify is sent only after a completed handshake; the descriptor is closed in every case.
  ~Connection() {
    if (ssl_) {
      if (ok_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  int read(char* buf, int size) {
    return ssl_ ? SSL_read(ssl_, buf, size) : static_cast<int>(::recv(fd_, buf, size, 0));
  }
  // Either call may take only part of the data, hence the loop; MSG_NOSIGNAL keeps a closed peer
  // from raising SIGPIPE on the plain path.
  bool write(std::string_view data) {
    while (!data.empty()) {
      int n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                   : static_cast<int>(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL));
      if (n <= 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
};

}  // namespace

std::string ReceivedRequest::header(std::string_view name) const {
  // Searches in arrival order, so a repeated header gives its first value.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

std::size_t ReceivedRequest::count(std::string_view name) const {
  return std::ranges::count_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

struct HttpsServer::State {
  Options options;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  // The byte written to wake[1] is never read, so wake[0] stays readable and every later poll by
  // any thread sees the stop.
  int wake[2] = {-1, -1};
  std::uint16_t port = 0;
  mutable std::mutex mutex;
  // std::less<> lets serve look routes up by string_view without building a string.
  std::map<std::string, std::function<Reply(const ReceivedRequest&)>, std::less<>> routes;
  std::vector<ReceivedRequest> requests;
  std::vector<std::jthread> connections;
  std::jthread acceptor;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // No timeout; a failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // A stop wins over a connection that is waiting at the same time.
      if (fds[1].revents) return;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      // A client that goes quiet must not hold the server's shutdown.
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::lock_guard lock(mutex);
      // Threads stay in this list even after they finish, until the destructor joins them all.
      connections.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL_CTX* use = ctx;
    if (ctx && options.plain_too) {
      // A TLS client opens with a handshake record (0x16).
      unsigned char first = 0;
      // The byte is only peeked, so the TLS handshake or the HTTP parser still sees it; if the
      // peek fails, TLS is tried.
      if (::recv(fd, &first, 1, MSG_PEEK) == 1 && first != 0x16) use = nullptr;
    }
    Connection conn(fd, use);
    if (!conn.ok()) return;
    std::string data;
    char buf[4096];
    // Reads only up to the end of the head, and any body is ignored; it gives up silently on
    // hangup, timeout or past 1 MiB.
    while (data.find("\r\n\r\n") == std::string::npos) {
      int n = conn.read(buf, sizeof buf);
      if (n <= 0 || data.size() > 1 << 20) return;
      data.append(buf, n);
    }
    ReceivedRequest request;
    request.tls = use != nullptr;
    std::string_view head(data.data(), data.find("\r\n\r\n"));
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // Split at the first two spaces: "GET /a?b HTTP/1.1" gives method "GET" and path "/a?b", with
    // the query kept.
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    request.method = std::string(request_line.substr(0, sp1));
    request.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
    while (!head.empty()) {
      auto end = head.find("\r\n");
      std::string_view line = head.substr(0, end);
      // Lines without a colon are dropped; leading spaces of a value are trimmed, trailing ones
      // are kept, and names keep their case.
      if (auto colon = line.find(':'); colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    }

    std::function<Reply(const ReceivedRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Every parsed request is recorded, including those that end up as 404.
      requests.push_back(request);
      // Looked up without the query: "/a?b" uses the route for "/a".
      auto path = std::string_view(request.path).substr(0, request.path.find('?'));
      if (auto it = routes.find(path); it != routes.end()) handler = it->second;
    }
    // The handler was copied under the lock and runs outside it, so it may call route() or
    // requests() without deadlock.
    Reply reply = handler ? handler(request) : Reply{.status = 404, .body = "not found"};
    // A plain sleep: the destructor can't cut it short.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);

    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? std::string(generic_reason(reply.status)) : reply.reason) + "\r\n";
    bool has_length = false;
    for (const auto& [n, v] : reply.headers) {
      out += n + ": " + v + "\r\n";
      // Remembered so that a test-supplied Content-Length isn't followed by a second one.
      has_length = has_length || iequals(n, "Content-Length");
    }
    // Chunked framing adds Transfer-Encoding whatever the headers say; Framing::close sends
    // neither header, so the body ends when the connection closes.
    if (reply.framing == Reply::Framing::chunked)
      out += "Transfer-Encoding: chunked\r\n";
    else if (reply.framing == Reply::Framing::length && !has_length)
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!conn.write(out)) return;
    // A piece_size of 0 is treated as 1.
    const std::size_t piece = std::max<std::size_t>(1, reply.piece_size);
    // The body goes out at least once; endless repeats it, but an empty body ends after one pass.
    do {
      std::string_view body = reply.body;
      while (!body.empty()) {
        // Checked before each piece, so endless or slow bodies stop once the server is being
        // destroyed.
        if (stopping()) return;
        auto part = body.substr(0, piece);
        body.remove_prefix(part.size());
        if (reply.framing == Reply::Framing::chunked) {
          char size[32];
          // Size in hex: a 16384-byte piece is announced as "4000".
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          if (!conn.write(size) || !conn.write(part) || !conn.write("\r\n")) return;
        } else if (!conn.write(part)) {
          return;
        }
        if (reply.piece_delay.count() > 0) {
          pollfd woken{wake[0], POLLIN, 0};
          // Waits on the wake pipe rather than sleeping, so a stop during the trickle ends it at
          // once.
          if (::poll(&woken, 1, static_cast<int>(reply.piece_delay.count())) > 0) return;
        }
      }
    } while (reply.endless && !reply.body.empty());
    // Returning here skips the closing zero chunk, so a chunked body stays unfinished.
    if (reply.stall) {
      // Until the client hangs up or the server stops; bounded all the same.
      pollfd fds[2] = {{conn.fd(), POLLIN | POLLRDHUP, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, 120'000);
      return;
    }
    if (reply.framing == Reply::Framing::chunked) conn.write("0\r\n\r\n");
  }

  // The server is being destroyed.
  bool stopping() const {
    pollfd fd{wake[0], POLLIN, 0};
    // A zero timeout makes this a check that never blocks.
    return ::poll(&fd, 1, 0) > 0;
  }
};

HttpsServer::HttpsServer() : HttpsServer(Options{}) {}

HttpsServer::HttpsServer(Options options) : state_(std::make_unique<State>()) {
  // A client that hangs up mid-answer must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  auto& s = *state_;
  s.options = std::move(options);
  if (s.options.tls) {
    // The certificate is issued or reused before the context exists, so a tool failure throws
    // before any socket is opened.
    auto [cert, key] = Certificates::get().server(s.options.subject_alt_name);
    s.ctx = SSL_CTX_new(TLS_server_method());
    if (!s.ctx || SSL_CTX_use_certificate_chain_file(s.ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server: can't load its certificate");
  }
  // Port 0 in the address lets the kernel pick a free port, and getsockname reads it back.
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, 64) != 0 || ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(s.wake, O_CLOEXEC) != 0)
    throw std::runtime_error("test server: can't listen on 127.0.0.1");
  s.port = ntohs(addr.sin_port);
  // Started last, after port, pipe and context are set; the reference stays valid because State
  // lives on the heap.
  s.acceptor = std::jthread([&s] { s.accept_loop(); });
}

// Order matters: wake first, then join the acceptor so nothing new is added, then take the list
// under the lock but join outside it, because serving threads take the same mutex to record
// requests. Descriptors and the context are freed only after every thread has ended.
HttpsServer::~HttpsServer() {
  auto& s = *state_;
  (void)::write(s.wake[1], "x", 1);
  s.acceptor.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(s.mutex);
    connections.swap(s.connections);
  }
  connections.clear();  // joins
  ::close(s.listen_fd);
  ::close(s.wake[0]);
  ::close(s.wake[1]);
  if (s.ctx) SSL_CTX_free(s.ctx);
}

void HttpsServer::route(std::string path, Reply reply) {
  // Each request gets its own copy of the same reply.
  route(std::move(path), [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

void HttpsServer::route(std::string path, std::function<Reply(const ReceivedRequest&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(handler);
}

std::uint16_t HttpsServer::port() const { return state_->port; }

std::string HttpsServer::url(std::string_view path) const {
  // The scheme follows options.tls only; use plain_url for the plain side of a plain_too server.
  return (state_->options.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port) +
         std::string(path);
}

std::string HttpsServer::plain_url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t HttpsServer::hits(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  // Compares the whole path with its query, unlike route lookup: a request for "/a?x" is not a hit
  // for "/a".
  return std::ranges::count_if(state_->requests, [&](const ReceivedRequest& r) { return r.path == path; });
}

// Creates the CA if no server has done so yet.
const std::string& HttpsServer::ca_file() { return Certificates::get().ca(); }

std::uint16_t unreachable_port() {
  // A bound socket that never listens: connecting to it is refused, and no
  // other program can take its port while the tests run.
  static const std::uint16_t port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("test server: can't reserve a port");
    return ntohs(addr.sin_port);
  }();
  return port;
}

std::string unreachable_url(std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(unreachable_port()) + std::string(path);
}

}  // namespace quill::test
