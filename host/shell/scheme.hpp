#pragma once
// Finishing scheme requests: every request ends in an answer, on every path.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quill {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers `request` (main thread), taking the body over without copying it.
// Content-Type goes into the headers too: fetch() only sees the type from there.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const Headers& headers, std::string body);
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const Headers& headers, std::vector<std::uint8_t> body);

// Serves the host's own pages from the embedded assets.
void serve_page(WebKitURISchemeRequest* request, gpointer application);

}  // namespace quill
