#pragma once
// What the window and webview services share: the window a call acts on, and
// sizes and positions in physical pixels as pages read them.
#include <expected>
#include <memory>
#include <string>

#include "core/call.hpp"
#include "core/json.hpp"

namespace quill {
class Application;
class Window;
}  // namespace quill

namespace quill::services {

// The window named by the call's `label` argument, else the calling window.
// Fails with "window not found".
std::expected<std::shared_ptr<Window>, std::string> target_window(const Application& app, const Call& call);

// {width, height} and {x, y} from GTK's logical pixels times the scale factor.
json physical_size(int width, int height, int scale);
json physical_position(int x, int y, int scale);

}  // namespace quill::services
