/*
 * Keeps page event listeners by event name and id, with a per-window count and byte total that
 * caps them. An emitted event reaches its listeners through one script evaluated in each window
 * that has any. listen records the calling window, the target and the handler's channel id, and
 * returns a new id. unlisten removes only the caller's own listeners. emit picks listeners by
 * target and batches them per window. Closing a window or resetting its page drops all of that
 * window's listeners and its tally.
 */
#include "shell/services/event.hpp"

#include <algorithm>
#include <expected>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/size_text.hpp"
#include "core/text_bound.hpp"
#include "shell/application.hpp"
#include "shell/services/page_reset.hpp"

namespace quill::services {
namespace {

using Target = EventService::Target;

// Null and "Any" mean any target. A bare string is a label. The four labelled kinds collapse to
// one label kind, so a Window and a Webview with the same label are treated alike.
std::expected<Target, std::string> parse_target(const Call& call, const json& value) {
  auto bad = [&] { return std::unexpected(argument_error(call.command, "target", "not a target: " + value.dump())); };
  if (value.is_null()) return Target{};
  if (value.is_string()) return Target{Target::Kind::label, value.get<std::string>()};
  if (!value.is_object() || !value.contains("kind") || !value["kind"].is_string()) return bad();
  const auto& kind = value["kind"].get_ref<const std::string&>();
  if (kind == "Any") return Target{};
  if (kind == "App") return Target{Target::Kind::app, {}};
  if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return bad();
    return Target{Target::Kind::label, label->get<std::string>()};
  }
  return bad();
}

}  // namespace

void EventService::attach(Application& app) {
  app_ = &app;
  app.on_window_closed([this](const std::string& label) { drop_window(label); });
}

bool EventService::handle(Call& call) {
  static const CommandTable<Command<EventService>> commands = {
      {"listen", &EventService::listen},
      {"unlisten", &EventService::unlisten},
      {"emit", [](EventService& self, Call& c) { return self.emit(c, false); }},
      {"emit_to", [](EventService& self, Call& c) { return self.emit(c, true); }},
  };
  return answer_command(commands, *this, call);
}

Reply EventService::listen(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto handler = arg<std::uint32_t>(call, "handler");
  if (!handler) return std::unexpected(handler.error());
  auto target = parse_target(call, call.args.value("target", json()));
  if (!target) return std::unexpected(target.error());
  if (auto ok = check_text(*event, max_short_text, "the event name"); !ok) return std::unexpected(ok.error());
  if (auto ok = check_text(target->label, max_short_text, "the listener's target"); !ok)
    return std::unexpected(ok.error());
  auto window = app_->window(call.window_label);
  if (!window) return std::unexpected("window not found");
  auto& held = held_[call.window_label];
  // Both caps are per window. The byte total counts the event name plus the target label: "save"
  // targeting "main" counts 8 bytes.
  if (held.listeners >= max_listeners)
    return std::unexpected("a web view can't hold more than " + std::to_string(max_listeners) + " listeners");
  const auto bytes = event->size() + target->label.size();
  if (held.bytes + bytes > max_listener_bytes)
    return std::unexpected("a web view's listeners can't keep more than " + size_text(max_listener_bytes) +
                           " of event names and targets");
  // A page reload also drops this window's listeners, because the page's handlers no longer exist
  // after it.
  on_page_reset(window->web_view(), "quill-event-listeners", [this, label = call.window_label] { drop_window(label); });
  auto id = next_id_++;
  listeners_[std::move(*event)].emplace(id, Listener{call.window_label, std::move(*target), *handler});
  ++held.listeners;
  held.bytes += bytes;
  return id;
}

Reply EventService::unlisten(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto id = arg<std::uint32_t>(call, "eventId");
  if (!id) return std::unexpected(id.error());
  auto of_event = listeners_.find(*event);
  // An unknown event or id is not an error: the answer is null either way.
  if (of_event == listeners_.end()) return nullptr;
  auto listener = of_event->second.find(*id);
  // Only the page's own listeners: one window can't take another's away.
  if (listener == of_event->second.end() || listener->second.window != call.window_label) return nullptr;
  auto& held = held_[call.window_label];
  --held.listeners;
  // Subtracts exactly what listen added for this entry, so the window's byte tally stays in step.
  held.bytes -= event->size() + listener->second.target.label.size();
  of_event->second.erase(listener);
  if (of_event->second.empty()) listeners_.erase(of_event);
  return nullptr;
}

Reply EventService::emit(Call& call, bool targeted) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  Target aim;
  // Untargeted emit leaves aim as any, so every listener hears it. emit_to requires the key, but a
  // null target also parses to any.
  if (targeted) {
    auto it = call.args.find("target");
    if (it == call.args.end())
      return std::unexpected(
          argument_error(call.command, "target", "command " + call.command + " missing required key target"));
    auto parsed = parse_target(call, *it);
    if (!parsed) return std::unexpected(parsed.error());
    aim = std::move(*parsed);
  }
  auto of_event = listeners_.find(*event);
  if (of_event == listeners_.end()) return nullptr;
  // One script per window, whatever the number of its listeners: each gets
  // its own copy of the payload, in the order they listened, and a handler
  // that throws doesn't keep the next from hearing.
  auto text = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  const std::string event_text = text(*event);
  // The payload is dumped to JSON, and that text is dumped again as a string literal; JSON.parse
  // in the page then gives each handler its own copy. Invalid UTF-8 is replaced instead of
  // throwing.
  const std::string payload_text = text(text(call.args.value("payload", json())));
  std::vector<std::pair<std::string, std::string>> deliveries;  // window, [handler, id] pairs
  for (const auto& [id, l] : of_event->second) {
    // any reaches everyone, and app reaches only listeners that targeted app. A label reaches
    // listeners in that window and also listeners whose own target is that label: emit_to "main"
    // reaches a "settings" listener that targeted "main".
    bool hears = aim.kind == Target::Kind::any ||
                 (aim.kind == Target::Kind::app && l.target.kind == Target::Kind::app) ||
                 (aim.kind == Target::Kind::label &&
                  (l.window == aim.label || (l.target.kind == Target::Kind::label && l.target.label == aim.label)));
    if (!hears) continue;
    auto to = std::ranges::find(deliveries, l.window, &std::pair<std::string, std::string>::first);
    if (to == deliveries.end()) to = deliveries.insert(to, {l.window, {}});
    // Each window collects "[handler,id]" pairs, e.g. "[3,7],[5,9]", which become the array the
    // script loops over.
    to->second += (to->second.empty() ? "[" : ",[") + std::to_string(l.handler) + "," + std::to_string(id) + "]";
  }
  for (const auto& [label, pairs] : deliveries) {
    auto window = app_->window(label);
    // A window that closed in the meantime is skipped without error.
    if (!window) continue;
    window->evaluate("window.__SHELL__&&((s,p)=>{for(const[h,id]of[" + pairs +
                     "])try{s.__deliver(h,{event:" + event_text +
                     ",id,payload:JSON.parse(p)})}catch(e){}})"
                     "(window.__SHELL__," +
                     payload_text + ")");
  }
  return nullptr;
}

void EventService::drop_window(const std::string& label) {
  // listen creates a window's tally before adding any listener, so a window with no tally has no
  // listeners to scan.
  if (held_.erase(label) == 0) return;
  for (auto of_event = listeners_.begin(); of_event != listeners_.end();) {
    std::erase_if(of_event->second, [&](const auto& entry) { return entry.second.window == label; });
    // Event names left with no listeners are removed, so a later emit or unlisten on them returns
    // at the first lookup.
    of_event = of_event->second.empty() ? listeners_.erase(of_event) : std::next(of_event);
  }
}

}  // namespace quill::services
