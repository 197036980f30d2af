#pragma once
// Keeps a window's web view on the host's own pages: any other address a
// navigation or a new-window request names goes to the opener exactly as the
// page's own "plugin:opener|open_url" call would, and the web view stays put.
#include <webkit2/webkit2.h>

namespace quill {

class Application;
class Window;

// Connects the policy to the window's web view (main thread).
void keep_on_host_pages(Application& app, Window& window);

}  // namespace quill
