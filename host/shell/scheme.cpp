/*
 * Answers custom-scheme requests. A body is moved into a heap container that a GBytes frees,
 * wrapped in a memory stream and finished with its status, content type and headers. serve_page
 * builds host pages on the shared task runtime and posts the finishing step back to the main
 * thread, holding its own reference to the request throughout.
 */
#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include "assets/serve.hpp"
#include "core/handle.hpp"
#include "core/main_loop.hpp"
#include "core/task_runtime.hpp"
#include "shell/application.hpp"

namespace quill {

namespace {

// The answer's bytes stay in their container; GLib frees it with the stream.
template <class Container>
g_bytes_ptr adopt_bytes(Container body) {
  // On the heap the container doesn't move, so data() stays valid until GLib calls the free
  // function.
  auto* owned = new Container(std::move(body));
  return g_bytes_ptr(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned));
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                       const Headers& headers, g_bytes_ptr data) {
  // The stream's length is known up front from the bytes.
  auto size = static_cast<gint64>(g_bytes_get_size(data.get()));
  auto stream = g_object_ptr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data.get()));
  auto response = g_object_ptr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_type = false;
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Compared case-insensitively, so a Content-Type already among the headers isn't added twice.
    has_type = has_type || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  if (!has_type && !content_type.empty())
    soup_message_headers_append(soup_headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const Headers& headers, std::string body) {
  finish_with_bytes(request, status, content_type, headers, adopt_bytes(std::move(body)));
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const Headers& headers, std::vector<std::uint8_t> body) {
  finish_with_bytes(request, status, content_type, headers, adopt_bytes(std::move(body)));
}

void serve_page(WebKitURISchemeRequest* raw_request, gpointer application) {
  auto& app = *static_cast<Application*>(application);
  // This reference keeps the request alive while the page is built off the main thread.
  auto request = g_object_ptr<WebKitURISchemeRequest>::ref(raw_request);
  std::string uri = webkit_uri_scheme_request_get_uri(raw_request);
  // Copies are captured so the task reads no application state from another thread.
  auto assets = app.context().assets;
  std::string policy = app.context().config.release_policy;
  // Decompressing the large scripts takes a while: off the main loop.
  TaskRuntime::shared().spawn([request, uri = std::move(uri), assets, policy = std::move(policy)] {
    // Without an asset table the request still gets an error answer rather than none.
    auto answer = assets ? assets::serve_page_request(*assets, uri, policy)
                         : std::expected<assets::PageAnswer, std::string>(std::unexpected("no asset table"));
    auto page = answer ? std::move(*answer) : assets::error_answer(answer.error());
    post_to_main([request, page = std::move(page)]() mutable {
      std::string type;
      // If several headers name a Content-Type, the last one wins.
      for (auto& [name, value] : page.headers)
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
      finish_request(request.get(), page.status, type, page.headers, std::move(page.body));
    });
  });
}

}  // namespace quill
