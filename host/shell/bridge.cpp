#include "shell/bridge.hpp"

#include <libsoup/soup.h>

#include "config/constants.hpp"
#include "core/handle.hpp"
#include "core/main_loop.hpp"
#include "core/percent_decode.hpp"
#include "permissions/authority.hpp"
#include "shell/application.hpp"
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

// Pulls "bytes" and "args" out of the query.
void read_query(const char* query, std::string& bytes_key, std::string& args_text) {
  if (!query) return;
  g_error_ptr error;
  g_hash_table_ptr params(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, error.out()));
  if (!params) return;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), "bytes"))) bytes_key = v;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), "args"))) args_text = v;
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

  g_error_ptr error;
  g_uri_ptr uri(g_uri_parse(webkit_uri_scheme_request_get_uri(raw_request), G_URI_FLAGS_ENCODED, error.out()));
  if (!uri) {
    responder->answer(std::unexpected("the call's address does not parse"));
    return;
  }
  // Our decoder keeps every byte (GLib's refuses an encoded NUL), so a
  // refusal names the command exactly as sent.
  const char* encoded_path = g_uri_get_path(uri.get());
  std::string path = percent_decode(encoded_path ? encoded_path : "");
  std::string bytes_key, args_text;
  read_query(g_uri_get_query(uri.get()), bytes_key, args_text);

  Call call;
  call.name = path.starts_with('/') ? path.substr(1) : path;
  if (auto* headers = webkit_uri_scheme_request_get_http_headers(raw_request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
  }
  // Only a host page in one of the host's windows reaches the host: a host
  // page framed by a foreign one keeps its own origin, so the top page counts too.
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

  auto stream = g_object_ptr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(raw_request));
  auto body = read_call_body([&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    if (!stream) return 0;
    g_error_ptr read_error;
    gssize n = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, read_error.out());
    if (n < 0) return std::unexpected(error_text(read_error));
    return static_cast<std::size_t>(n);
  });
  if (!body) {
    responder->answer(std::unexpected(body.error()));
    return;
  }
  if (!bytes_key.empty()) {
    call.bytes_key = bytes_key;
    call.bytes.assign(body->begin(), body->end());
    *body = args_text.empty() ? "{}" : args_text;
  }
  auto args = parse_call_arguments(*body);
  if (!args) {
    responder->answer(std::unexpected(args.error()));
    return;
  }
  call.args = std::move(*args);
  dispatch_call(app, std::move(call));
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
