#include "shell/bridge.hpp"

#include <libsoup/soup.h>

#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "config/constants.hpp"
#include "core/handle.hpp"
#include "core/main_loop.hpp"
#include "core/percent_decode.hpp"
#include "core/size_text.hpp"
#include "permissions/authority.hpp"
#include "shell/application.hpp"
#include "shell/bridge_script.hpp"
#include "shell/call_body.hpp"
#include "shell/scheme.hpp"

namespace quill {
namespace {

Headers cors_headers() { return {{"Access-Control-Allow-Origin", std::string(config::private_origin)}}; }

class SchemeResponder final : public Responder {
 public:
  explicit SchemeResponder(g_object_ptr<WebKitURISchemeRequest> request) : request_(std::move(request)) {}
  ~SchemeResponder() override {
    // A call nobody answered would hang the page's promise.
    if (!answered()) answer(std::unexpected("the call ended without an answer"));
  }

 protected:
  void deliver(Kind kind, std::string body) override {
    auto finish = [request = std::move(request_), kind, body = std::move(body)]() mutable {
      auto type = kind == Kind::bytes ? "application/octet-stream" : "application/json";
      finish_request(request.get(), kind == Kind::failure ? 400 : 200, type, cors_headers(), std::move(body));
    };
    // Answers given on the main thread go out at once; others through the loop.
    if (on_main_thread())
      finish();
    else
      post_to_main(std::move(finish));
  }

 private:
  g_object_ptr<WebKitURISchemeRequest> request_;
};

// Reads WebKit's body stream: a body WebKit already holds, so a read never
// waits on the page. A large call's reads run on its own thread, which
// touches nothing else of the request's.
BodyReader stream_reader(GInputStream* stream) {
  return [stream](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    if (!stream) return 0;
    g_error_ptr read_error;
    gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, read_error.out());
    if (n < 0) return std::unexpected(error_text(read_error));
    return static_cast<std::size_t>(n);
  };
}

// A call too large to receive on the main thread, on its way to a thread of
// its own and back. Made, ended and dispatched on the main thread.
struct Arrival {
  Call call;
  g_object_ptr<GInputStream> stream;
  // What the main thread read of the body already.
  Body body;
  // The query of a short address; or, of a long one, the query's text, owned
  // by the request (which the call's responder holds) and read on the thread.
  std::optional<CallQuery> query;
  const char* long_query = nullptr;
  LargeCalls::Slot slot;
  // Compared with the windows' on the main thread, never used elsewhere.
  WebKitWebView* web_view = nullptr;
  std::weak_ptr<Window> window;
};

// On the call's own thread.
std::expected<CallInput, std::string> receive(Arrival& arrival) {
  CallQuery query;
  if (arrival.query) {
    query = std::move(*arrival.query);
  } else if (arrival.long_query) {
    std::string_view text(arrival.long_query, strnlen(arrival.long_query, call_query_bound(max_call_arguments) + 1));
    auto read = read_call_query(text.substr(0, text.find('#')));
    if (!read) return std::unexpected(std::move(read.error()));
    query = std::move(*read);
  }
  auto ended = read_call_body(stream_reader(arrival.stream.get()), arrival.body,
                              query.bytes_key.empty() ? arguments_bound : body_bound);
  if (!ended) return std::unexpected(std::move(ended.error()));
  return call_input(std::move(arrival.body), query);
}

void take_input(Call& call, CallInput input) {
  call.args = std::move(input.args);
  call.bytes_key = std::move(input.bytes_key);
  call.bytes = std::move(input.bytes);
}

// Back on the main thread: the call goes on if its window still shows a host page.
void arrive(Application& app, Arrival arrival, std::expected<CallInput, std::string> input) {
  auto& call = arrival.call;
  auto window = arrival.window.lock();
  const char* top_page =
      window && app.window_for(arrival.web_view) == window ? webkit_web_view_get_uri(arrival.web_view) : nullptr;
  if (!top_page || !app.is_host_page(top_page)) {
    call.responder->answer(std::unexpected(permissions::not_allowed_message(call.name)));
    return;
  }
  if (!input) {
    call.responder->answer(std::unexpected(std::move(input.error())));
    return;
  }
  take_input(call, std::move(*input));
  // It has arrived: the slot and the stream go before the call runs.
  arrival.slot = {};
  arrival.stream = {};
  dispatch_call(app, std::move(call));
}

// A thread per large call, so none waits behind another or behind other work;
// LargeCalls bounds how many run.
void receive_on_thread(Application& app, std::unique_ptr<Arrival> arrival) {
  auto responder = arrival->call.responder;
  try {
    std::thread([&app, alive = app.lifetime(), arrival = std::move(arrival)]() mutable {
      std::expected<CallInput, std::string> input;
      try {
        input = receive(*arrival);
      } catch (const std::exception& e) {
        input = std::unexpected(std::string("the call couldn't be received: ") + e.what());
      } catch (...) {
        input = std::unexpected(std::string("the call couldn't be received"));
      }
      post_to_main([&app, alive = std::move(alive), arrival = std::move(arrival), input = std::move(input)]() mutable {
        // An application that is gone lets the call go unanswered (its responder says so).
        if (alive.expired()) return;
        arrive(app, std::move(*arrival), std::move(input));
      });
    }).detach();
  } catch (const std::system_error& e) {
    responder->answer(std::unexpected(std::string("the call couldn't be received: ") + e.what()));
  }
}

}  // namespace

void handle_bridge_request(WebKitURISchemeRequest* raw_request, gpointer application) {
  auto& app = *static_cast<Application*>(application);
  auto request = g_object_ptr<WebKitURISchemeRequest>::ref(raw_request);
  const char* method = webkit_uri_scheme_request_get_http_method(raw_request);
  if (method && g_strcmp0(method, "OPTIONS") == 0) {
    auto headers = cors_headers();
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_request(raw_request, 204, "text/plain", headers, std::string());
    return;
  }
  auto responder = std::make_shared<SchemeResponder>(request);
  if (!method || g_strcmp0(method, "POST") != 0) {
    responder->answer(std::unexpected("the bridge takes POST requests only"));
    return;
  }

  // Only the address's first part is looked at here: a longer one carries
  // arguments in its query, read with the body on the call's own thread.
  const char* address = webkit_uri_scheme_request_get_uri(raw_request);
  if (!address) address = "";
  std::string_view head(address, strnlen(address, inline_call_size + 1));
  bool long_address = head.size() > inline_call_size;
  auto query_at = head.find('?');
  if (long_address && query_at == std::string_view::npos) {
    responder->answer(std::unexpected("the command's name is longer than " + size_text(inline_call_size)));
    return;
  }
  g_error_ptr error;
  g_uri_ptr uri(g_uri_parse(std::string(head.substr(0, query_at)).c_str(), G_URI_FLAGS_ENCODED, error.out()));
  if (!uri) {
    responder->answer(std::unexpected("the call's address does not parse"));
    return;
  }
  // Our decoder keeps every byte (GLib's refuses an encoded NUL), so a
  // refusal names the command exactly as sent.
  const char* encoded_path = g_uri_get_path(uri.get());
  std::string path = percent_decode(encoded_path ? encoded_path : "");

  Call call;
  call.name = path.starts_with('/') ? path.substr(1) : path;
  if (auto* headers = webkit_uri_scheme_request_get_http_headers(raw_request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
  }
  // Only a host page in one of the host's windows reaches the host: a host
  // page framed by a foreign one keeps its own origin, so the top page counts
  // too. Nothing of the body is read before.
  auto* web_view = webkit_uri_scheme_request_get_web_view(raw_request);
  auto window = app.window_for(web_view);
  const char* top_page = web_view ? webkit_web_view_get_uri(web_view) : nullptr;
  if (!window || !app.is_local_origin(call.origin) || !top_page || !app.is_host_page(top_page)) {
    responder->answer(std::unexpected(permissions::not_allowed_message(call.name)));
    return;
  }
  call.local = true;
  call.responder = responder;
  call.window_label = window->label();
  call.webview_label = window->label();
  call.resources = window->resources();
  call.open_channel = [weak = std::weak_ptr<Window>(window)](std::uint32_t id) -> std::shared_ptr<Channel> {
    auto w = weak.lock();
    return w ? w->channel(id) : nullptr;
  };

  std::optional<CallQuery> query;
  if (!long_address) {
    auto text = query_at == std::string_view::npos ? std::string_view() : head.substr(query_at + 1);
    auto read = read_call_query(text.substr(0, text.find('#')));
    if (!read) {
      responder->answer(std::unexpected(std::move(read.error())));
      return;
    }
    query = std::move(*read);
  }
  // WebKit ends the process when asked for a Blob's or a FormData's body, and
  // no header a page may set tells one apart: a body is read only from a
  // request with invoke()'s call type, which holds text or bytes.
  auto* request_headers = webkit_uri_scheme_request_get_http_headers(raw_request);
  const char* type = request_headers ? soup_message_headers_get_one(request_headers, "Content-Type") : nullptr;
  if (!type || bridge_call_type() != type) {
    responder->answer(std::unexpected("the call's body must be text or bytes sent by invoke"));
    return;
  }
  auto stream = g_object_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(raw_request));
  Body body;
  auto bound = query && query->bytes_key.empty() ? arguments_bound : body_bound;
  auto ended = read_call_body(stream_reader(stream.get()), body, bound, inline_call_size, inline_call_size);
  if (!ended) {
    responder->answer(std::unexpected(std::move(ended.error())));
    return;
  }
  if (*ended && query) {
    auto input = call_input(std::move(body), *query);
    if (!input) {
      responder->answer(std::unexpected(std::move(input.error())));
      return;
    }
    take_input(call, std::move(*input));
    dispatch_call(app, std::move(call));
    return;
  }

  auto slot = LargeCalls::process().take(call.resources);
  if (!slot) {
    responder->answer(std::unexpected(std::move(slot.error())));
    return;
  }
  auto arrival = std::make_unique<Arrival>();
  arrival->call = std::move(call);
  arrival->stream = std::move(stream);
  arrival->body = std::move(body);
  arrival->query = std::move(query);
  if (long_address) arrival->long_query = address + query_at + 1;
  arrival->slot = std::move(*slot);
  arrival->web_view = web_view;
  arrival->window = window;
  receive_on_thread(app, std::move(arrival));
}

namespace {

void route_call(Application& app, Call call) {
  permissions::CallOrigin origin{call.window_label, call.webview_label, call.local, call.origin};
  auto decision = app.context().authority->decide(call.name, origin);
  switch (decision.road) {
    case permissions::Decision::Road::refused: call.responder->answer(std::unexpected(decision.message)); return;
    case permissions::Decision::Road::own_command: {
      call.command = call.name;
      auto responder = call.responder;
      auto& handler = app.command_handler();
      if (!handler || !handler(call)) responder->answer(std::unexpected("Command " + call.name + " not found"));
      return;
    }
    case permissions::Decision::Road::service: {
      auto* service = app.service(decision.service);
      if (!service) {
        call.responder->answer(std::unexpected("plugin " + decision.service + " not found"));
        return;
      }
      call.command = decision.command;
      call.scope = decision.scope;
      auto responder = call.responder;
      auto command = call.command;
      if (!service->handle(call)) responder->answer(std::unexpected("Command " + command + " not found"));
      return;
    }
  }
}

}  // namespace

void dispatch_call(Application& app, Call call) {
  // The one boundary for failures: whatever a command throws answers its
  // call, and the host goes on.
  auto responder = call.responder;
  answer_from(*responder, [&] { route_call(app, std::move(call)); });
}

}  // namespace quill
