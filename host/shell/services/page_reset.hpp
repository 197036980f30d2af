#pragma once
// Per-page state of services (listeners keyed by the page's callback ids)
// means nothing once the web view loads another page: the new page numbers
// its callbacks afresh.
#include <webkit2/webkit2.h>

#include <functional>

namespace quill::services {

// Calls `reset` each time `view` starts loading a page (reload, navigation).
// Connected once per web view and `key`; later calls with the same key do nothing.
void on_page_reset(WebKitWebView* view, const char* key, std::function<void()> reset);

}  // namespace quill::services
