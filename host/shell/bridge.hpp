#pragma once
// The page-to-native bridge: page calls arrive as POST requests to
// ipc://localhost/<command>; the request tells the calling web view and the
// calling frame's real origin.
#include <webkit2/webkit2.h>

#include "core/call.hpp"

namespace quill {

class Application;

// The ipc scheme's request handler.
void handle_bridge_request(WebKitURISchemeRequest* request, gpointer application);

// Applies the dispatch decision to a call and answers it (main thread).
void dispatch_call(Application& app, Call call);

}  // namespace quill
