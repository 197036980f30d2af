#pragma once
// One call of the page, as the bridge hands it to the native-command handler
// or to a service.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "core/resource_table.hpp"
#include "core/responder.hpp"

namespace quill {
namespace permissions {
class CallScope;
}

// Numbers calls in the order they reach the host.
inline std::uint64_t next_call_arrival() {
  static std::atomic<std::uint64_t> arrived = 0;
  return ++arrived;
}

struct Call {
  // Where the call came in the order calls reached the host: a call whose
  // arguments took longer to arrive or decode still knows its place.
  std::uint64_t arrival = next_call_arrival();
  // The name exactly as sent ("os_version", "plugin:fs|read_file").
  std::string name;
  // For "plugin:" calls the command after "|"; for own commands the name.
  std::string command;
  // The argument object as the page sent it (an object, possibly empty).
  json args = json::object();
  // Raw bytes the page sent as a typed array, and the argument key they stand for.
  std::vector<std::uint8_t> bytes;
  std::string bytes_key;
  // Those bytes decoded off the main thread before the call was handled (a
  // picture, or why they are none); the bytes themselves are let go then.
  std::optional<std::expected<std::shared_ptr<Resource>, std::string>> decoded_bytes;

  std::string window_label;
  std::string webview_label;
  // The calling frame's origin, as the engine reported it.
  std::string origin;
  bool local = false;

  // The command scope joined from the permission entries that let the call in
  // (absent for own commands and for entries without a scope).
  std::shared_ptr<const permissions::CallScope> scope;

  // The calling web view's handle table; lives as long as the web view.
  std::shared_ptr<ResourceTable> resources;
  // Opens the channel named by a "__CHANNEL__:<id>" argument text.
  std::function<std::shared_ptr<Channel>(std::uint32_t id)> open_channel;

  std::shared_ptr<Responder> responder;
};

}  // namespace quill
