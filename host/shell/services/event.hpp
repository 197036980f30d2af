#pragma once
// The "event" service: named events between the pages of all windows.
//
//   listen { event, target?, handler }  -> the listener's id; `handler` is a page callback id
//   unlisten { event, eventId }         -> null
//   emit { event, payload? }            -> null; every listener of `event`, in the order they listened
//   emit_to { target, event, payload? } -> null; listeners in the window `target` names, and
//                                          listeners that asked for events aimed at that label
//
// A target is a window label or {kind, label?}: kind "Any" (everyone), "App"
// (listeners that asked for app events), or "AnyLabel"/"Window"/"Webview"/
// "WebviewWindow" with a label. A listener hears an event as
// __deliver(handler, {event, id, payload}). A page's listeners end with its page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.hpp"

namespace quill::services {

class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }
  void attach(Application& app) override;
  bool handle(Call& call) override;

  struct Target {
    enum class Kind { any, app, label } kind = Kind::any;
    std::string label;
  };

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    std::string window;  // where the page that listens lives
    Target target;
    std::uint32_t handler;
  };

  Reply listen(Call& call);
  Reply unlisten(Call& call);
  Reply emit(Call& call, bool targeted);
  void drop_window(const std::string& label);

  Application* app_ = nullptr;
  std::vector<Listener> listeners_;  // in the order they listened
  std::uint32_t next_id_ = 1;
};

}  // namespace quill::services
