#pragma once
// The page side of the bridge: defines window.__SHELL__ in the host's own pages.
#include <string>
#include <string_view>

namespace quill {

// The script for one web view, with its window's and its own label.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

}  // namespace quill
