#include "shell/services/event.hpp"

#include <algorithm>
#include <expected>

#include "core/args.hpp"
#include "core/command_table.hpp"
#include "shell/application.hpp"
#include "shell/services/page_reset.hpp"

namespace quill::services {
namespace {

using Target = EventService::Target;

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
  auto window = app_->window(call.window_label);
  if (!window) return std::unexpected("window not found");
  on_page_reset(window->web_view(), "quill-event-listeners", [this, label = call.window_label] { drop_window(label); });
  auto id = next_id_++;
  listeners_.push_back({id, std::move(*event), call.window_label, std::move(*target), *handler});
  return id;
}

Reply EventService::unlisten(Call& call) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  auto id = arg<std::uint32_t>(call, "eventId");
  if (!id) return std::unexpected(id.error());
  // Only the page's own listeners: one window can't take another's away.
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == *id && l.event == *event && l.window == call.window_label; });
  return nullptr;
}

Reply EventService::emit(Call& call, bool targeted) {
  auto event = string_arg(call, "event");
  if (!event) return std::unexpected(event.error());
  Target aim;
  if (targeted) {
    auto it = call.args.find("target");
    if (it == call.args.end())
      return std::unexpected(
          argument_error(call.command, "target", "command " + call.command + " missing required key target"));
    auto parsed = parse_target(call, *it);
    if (!parsed) return std::unexpected(parsed.error());
    aim = std::move(*parsed);
  }
  json payload = call.args.value("payload", json());
  // A listener may unlisten from inside its handler later; deliver to the
  // listeners present now, in order.
  auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event != *event) continue;
    bool hears = aim.kind == Target::Kind::any ||
                 (aim.kind == Target::Kind::app && l.target.kind == Target::Kind::app) ||
                 (aim.kind == Target::Kind::label &&
                  (l.window == aim.label || (l.target.kind == Target::Kind::label && l.target.label == aim.label)));
    if (!hears) continue;
    auto window = app_->window(l.window);
    if (!window) continue;
    json message = {{"event", *event}, {"id", l.id}, {"payload", payload}};
    window->evaluate("window.__SHELL__&&window.__SHELL__.__deliver(" + std::to_string(l.handler) + "," +
                     message.dump(-1, ' ', false, json::error_handler_t::replace) + ")");
  }
  return nullptr;
}

void EventService::drop_window(const std::string& label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == label; });
}

}  // namespace quill::services
