#include "shell/bridge_script.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "config/constants.hpp"
#include "core/json.hpp"

namespace quill {
namespace {

// invoke() POSTs to ipc://localhost/<command>. Requests stay "simple" (a
// text/plain body, nothing in custom headers) so no preflight precedes them.
// A typed array among the top-level arguments travels as the raw body; its key
// and the other arguments go in the query.
// The call type lives outside every function the page can see the text of,
// and the builtins invoke() relies on are taken before any page script runs:
// its body is always a string or a real Uint8Array, and its request's init
// has no prototype a page could hook to read the headers.
constexpr std::string_view script_body = R"JS(
(() => {
  if (window.__SHELL__) return;
  const callType = CALL_TYPE;
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const Bytes = Uint8Array;
  const callbacks = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const toBytes = (v) => v instanceof ArrayBuffer ? new Bytes(v)
      : new Bytes(v.buffer, v.byteOffset, v.byteLength);

  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, { fn, once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }

  async function invoke(cmd, args = {}) {
    let url = IPC_ADDRESS + encodeURIComponent(cmd);
    let body;
    const plain = {};
    let bytesKey = null;
    if (args && typeof args === 'object' && !Array.isArray(args) && !isBytes(args)) {
      for (const [k, v] of Object.entries(args)) {
        if (bytesKey === null && isBytes(v)) bytesKey = k; else plain[k] = v;
      }
    }
    if (bytesKey !== null) {
      url += '?bytes=' + encodeURIComponent(bytesKey) + '&args=' + encodeURIComponent(stringify(plain));
      body = toBytes(args[bytesKey]);
    } else {
      body = stringify(args === undefined ? {} : args);
    }
    const response = await send(url, {
      __proto__: null, method: 'POST', body, headers: { __proto__: null, 'Content-Type': callType } });
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/octet-stream')
        ? new Uint8Array(await response.arrayBuffer())
        : JSON.parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  function deliver(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(payload);
  }

  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze({
      invoke, transformCallback, unregisterCallback,
      metadata: Object.freeze(METADATA),
      __deliver: deliver,
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

std::string make_call_type() {
  std::array<std::uint8_t, 16> key{};
  std::size_t got = 0;
  while (got < key.size()) {
    auto n = getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the bridge's call type");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string type = "text/plain;call=";
  constexpr std::string_view digits = "0123456789abcdef";
  for (auto byte : key) {
    type += digits[byte >> 4];
    type += digits[byte & 15];
  }
  return type;
}

}  // namespace

const std::string& bridge_call_type() {
  static const std::string type = make_call_type();
  return type;
}

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  json metadata = {{"window", {{"label", std::string(window_label)}}},
                   {"webview", {{"label", std::string(webview_label)}}}};
  std::string script(script_body);
  constexpr std::string_view ipc_placeholder = "IPC_ADDRESS";
  auto at = script.find(ipc_placeholder);
  script.replace(at, ipc_placeholder.size(), json(std::string(config::ipc_scheme) + "://localhost/").dump());
  constexpr std::string_view type_placeholder = "CALL_TYPE";
  at = script.find(type_placeholder);
  script.replace(at, type_placeholder.size(), json(bridge_call_type()).dump());
  at = script.find("METADATA");
  script.replace(at, 8, metadata.dump(-1, ' ', true));
  return script;
}

}  // namespace quill
