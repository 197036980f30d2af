#pragma once
// A small HTTPS (or plain HTTP) server on 127.0.0.1 with an ephemeral port,
// for the updater's tests. Its certificate is issued at test time by a test CA
// (made with the `openssl` tool); clients trust `ca_file()`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string path;
  HeaderList headers;
  bool tls = false;  // came over TLS
  // The value of the first header of that name (any letter case), or "".
  std::string header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason;  // empty: a generic phrase
  HeaderList headers;  // a Content-Length given here is sent as it is, in place of the real one
  std::string body;
  enum class Framing { length, chunked, close } framing = Framing::length;
  std::size_t piece_size = 16 * 1024;        // the body is written in pieces of this size
  std::chrono::milliseconds delay{0};        // wait before answering
  std::chrono::milliseconds piece_delay{0};  // wait after each piece of the body (a trickle)
  // After the head and body: nothing more, until the client hangs up (a
  // server that stopped sending).
  bool stall = false;
  // The body sent again and again until the client hangs up (Framing::length
  // still announces one body's length).
  bool endless = false;
};

class HttpsServer {
 public:
  struct Options {
    bool tls = true;
    // subjectAltName of the server certificate.
    std::string subject_alt_name = "IP:127.0.0.1";
    // With tls: plain HTTP is answered on the same port too (told apart by
    // the client's first byte).
    bool plain_too = false;
  };

  HttpsServer();
  explicit HttpsServer(Options options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Paths without a route answer 404.
  void route(std::string path, Reply reply);
  void route(std::string path, std::function<Reply(const ReceivedRequest&)> handler);

  std::uint16_t port() const;
  // "https://127.0.0.1:<port><path>" ("http://" without TLS).
  std::string url(std::string_view path) const;
  // "http://127.0.0.1:<port><path>", for a server with plain_too.
  std::string plain_url(std::string_view path) const;

  std::vector<ReceivedRequest> requests() const;
  std::size_t hits(std::string_view path) const;

  // The test CA that issues every server certificate (PEM).
  static const std::string& ca_file();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 where nothing listens, and an https address on it.
std::uint16_t unreachable_port();
std::string unreachable_url(std::string_view path);

}  // namespace quill::test
