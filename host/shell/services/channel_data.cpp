/*
 * Produces the scripts that hand channel messages to the page and answers the page's "fetch"
 * command for a stored payload. The page script keeps one promise chain per channel. A message
 * goes straight to __deliver unless its channel already has a chain; in that case it waits behind
 * the chain. A payload notice adds a fetch to the chain, so a channel's messages arrive in the
 * order they were sent. The fetch answer removes the payload from the resource table and answers
 * it as bytes or as parsed JSON.
 */
#include "shell/services/channel_data.hpp"

#include "core/args.hpp"

namespace quill::services {
namespace {

// Messages are delivered at once while a channel has nothing in flight;
// once a payload is being fetched, later messages queue behind it.
constexpr std::string_view script = R"JS(
(() => {
  const shell = window.__SHELL__;
  if (!shell || window.__SHELL_CHANNEL_DATA__) return;
  const chains = new Map();
  const enqueue = (channel, produce) => {
    const next = (chains.get(channel) || Promise.resolve())
        .then(produce)
        .then((value) => shell.__deliver(channel, value), () => {});
    chains.set(channel, next);
    next.then(() => { if (chains.get(channel) === next) chains.delete(channel); });
  };
  Object.defineProperty(window, '__SHELL_CHANNEL_DATA__', {
    value: Object.freeze({
      message(channel, value) {
        if (chains.has(channel)) enqueue(channel, () => value); else shell.__deliver(channel, value);
      },
      payload(channel, id) {
        enqueue(channel, () => shell.invoke('plugin:__channel__|fetch', { id }));
      },
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

// If the queuing object is missing, the script falls back to calling __deliver directly. json_text
// is spliced in as a literal, so it must already be JSON text.
std::string channel_message_script(std::uint32_t channel, const std::string& json_text) {
  auto id = std::to_string(channel);
  return "window.__SHELL_CHANNEL_DATA__?window.__SHELL_CHANNEL_DATA__.message(" + id + "," + json_text +
         "):window.__SHELL__&&window.__SHELL__.__deliver(" + id + "," + json_text + ")";
}

// Without the page script this notice short-circuits to false: no fetch is queued, and the payload
// stays in the table.
std::string channel_payload_script(std::uint32_t channel, std::uint32_t payload) {
  return "window.__SHELL_CHANNEL_DATA__&&window.__SHELL_CHANNEL_DATA__.payload(" + std::to_string(channel) + "," +
         std::to_string(payload) + ")";
}

std::string ChannelDataService::page_script() const { return std::string(script); }

bool ChannelDataService::handle(Call& call) {
  if (call.command != "fetch") return false;
  auto& responder = *call.responder;
  auto id = arg<std::uint32_t>(call, "id");
  if (!id) return responder.answer(std::unexpected(id.error())), true;
  // Only payloads: other handles in the table are not the bridge's to hand out.
  auto payload = call.resources ? call.resources->get_as<ChannelPayload>(*id) : nullptr;
  // An unknown id and an id that holds some other kind of resource both end here, and nothing is
  // removed.
  if (!payload) return responder.answer(std::unexpected("no channel data with the id " + std::to_string(*id))), true;
  // Taking the entry makes each payload fetchable once; a second fetch of the same id gets the
  // error above.
  call.resources->take(*id);
  if (payload->kind == ChannelPayload::Kind::bytes)
    responder.answer(json::binary(std::vector<std::uint8_t>(payload->body.begin(), payload->body.end())));
  else
    responder.resolve_json(payload->body);
  return true;
}

}  // namespace quill::services
