#pragma once
// The "webview" service: web views, and the windows that hold them (one each).
//
//   create_webview_window { options: {label, url?, title?, width?, height?, minWidth?,
//       minHeight?, center?, resizable?, fullscreen?, maximized?, visible?, focus?,
//       decorations?, alwaysOnTop?} } -> null
//     Opens a window of the host's own pages. `url` is a path of those pages
//     ("index.html?projector", default "index.html") or an absolute address
//     under the private origin; any other address is refused.
//   get_all_webviews -> [{label, windowLabel}]
//   webview_position { label? } -> {x, y} of the web view inside its window
//   webview_size { label? }     -> {width, height}
//   internal_toggle_devtools { label? } -> null; shows or hides the inspector
//     (a development build's; elsewhere it does nothing)
#include <expected>
#include <string>
#include <string_view>

#include "shell/service.hpp"

namespace quill::services {

// The page path a window may load for `url`, or the refusal.
std::expected<std::string, std::string> own_page_path(std::string_view url);

class WebviewService final : public Service {
 public:
  std::string_view name() const override { return "webview"; }
  void attach(Application& app) override { app_ = &app; }
  bool handle(Call& call) override;

 private:
  Reply create(Call& call);
  Application* app_ = nullptr;
};

}  // namespace quill::services
