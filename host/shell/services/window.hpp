#pragma once
// The "window" service: queries and a few actions on the host's windows.
// Commands that concern a window act on the one the `label` argument names,
// else on the calling window ("window not found" otherwise). Sizes and
// positions are physical pixels: {width, height}, {x, y}.
//
//   title, scale_factor, theme ("light"/"dark"), inner_size, outer_size,
//   inner_position, outer_position, is_always_on_top, is_closable, is_decorated,
//   is_enabled, is_focused, is_fullscreen, is_maximizable, is_maximized,
//   is_minimizable, is_minimized, is_resizable, is_visible
//   current_monitor, primary_monitor, monitor_from_point { x, y } -> monitor or null
//   available_monitors -> [monitor]; a monitor is
//       {name, size, position, workArea: {position, size}, scaleFactor}
//   cursor_position -> {x, y} on the screen
//   get_all_windows -> [label]
//   set_focus, set_fullscreen { value }, internal_toggle_maximize, start_dragging, close -> null
//   activity_name, scene_identifier -> null (they name things of other systems)
#include "shell/service.hpp"

namespace quill::services {

class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  void attach(Application& app) override { app_ = &app; }
  bool handle(Call& call) override;

 private:
  Application* app_ = nullptr;
};

}  // namespace quill::services
