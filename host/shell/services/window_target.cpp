/*
 * Works out which window a service call acts on, and turns GTK's logical sizes and positions into
 * physical pixels for pages.
 */
#include "shell/services/window_target.hpp"

#include "core/args.hpp"
#include "shell/application.hpp"

namespace quill::services {

std::expected<std::shared_ptr<Window>, std::string> target_window(const Application& app, const Call& call) {
  auto label = optional_arg<std::string>(call, "label");
  // A `label` that is present but not a string fails the call with the argument error; it does not
  // fall back to the calling window.
  if (!label) return std::unexpected(label.error());
  auto window = app.window(label->value_or(call.window_label));
  // A Window whose GTK window is already destroyed counts as not found.
  if (!window || !window->gtk_window()) return std::unexpected("window not found");
  return window;
}

// For example, 800 by 600 at scale 2 gives {1600, 1200}.
json physical_size(int width, int height, int scale) { return {{"width", width * scale}, {"height", height * scale}}; }

json physical_position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

}  // namespace quill::services
