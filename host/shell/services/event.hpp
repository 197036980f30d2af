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
// One web view holds at most `max_listeners` at a time, and at most
// `max_listener_bytes` of their event names and target labels together.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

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

  // Far more than a frontend listens to; each one costs the host a little on every emit of its event.
  static constexpr std::size_t max_listeners = 10000;
  // Names and labels are a few words; a page that sends megabytes only keeps memory.
  static constexpr std::size_t max_listener_bytes = 1024 * 1024;

 private:
  struct Listener {
    std::string window;  // where the page that listens lives
    Target target;
    std::uint32_t handler;
  };
  // What one web view's listeners hold.
  struct Held {
    std::size_t listeners = 0;
    std::size_t bytes = 0;  // event names and target labels
  };
  // One event's listeners by id; ids only grow, so this is the order they listened.
  using Listeners = std::map<std::uint32_t, Listener>;

  Reply listen(Call& call);
  Reply unlisten(Call& call);
  Reply emit(Call& call, bool targeted);
  void drop_window(const std::string& label);

  Application* app_ = nullptr;
  // By event, so an emit touches only the listeners of its own event.
  std::unordered_map<std::string, Listeners> listeners_;
  std::unordered_map<std::string, Held> held_;  // by window
  std::uint32_t next_id_ = 1;
};

}  // namespace quill::services
