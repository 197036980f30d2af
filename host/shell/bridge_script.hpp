#pragma once
// The page side of the bridge: defines window.__SHELL__ in the host's own pages.
#include <string>
#include <string_view>

namespace quill {

// The Content-Type every invoke() request carries: text/plain (so the request
// stays CORS-simple) with a parameter only this process and its page script
// know. The bridge reads no body without it: WebKit ends the process when
// asked for a Blob or FormData body, and a page can give any request any
// header but this one.
const std::string& bridge_call_type();

// The script for one web view, with its window's and its own label.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

}  // namespace quill
