#include "shell/bridge_script.hpp"

#include "config/constants.hpp"
#include "core/json.hpp"

namespace quill {
namespace {

// invoke() POSTs to ipc://localhost/<command>. Requests stay "simple" (a
// text/plain body, nothing in custom headers) so no preflight precedes them.
// A typed array among the top-level arguments travels as the raw body; its key
// and the other arguments go in the query.
constexpr std::string_view script_body = R"JS(
(() => {
  if (window.__SHELL__) return;
  const callbacks = new Map();
  let nextId = 1;
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const toBytes = (v) => v instanceof ArrayBuffer ? new Uint8Array(v)
      : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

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
      url += '?bytes=' + encodeURIComponent(bytesKey) + '&args=' + encodeURIComponent(JSON.stringify(plain));
      body = toBytes(args[bytesKey]);
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
    }
    const response = await fetch(url, { method: 'POST', body, headers: { 'Content-Type': 'text/plain' } });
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

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  json metadata = {{"window", {{"label", std::string(window_label)}}},
                   {"webview", {{"label", std::string(webview_label)}}}};
  std::string script(script_body);
  constexpr std::string_view ipc_placeholder = "IPC_ADDRESS";
  auto at = script.find(ipc_placeholder);
  script.replace(at, ipc_placeholder.size(), json(std::string(config::ipc_scheme) + "://localhost/").dump());
  at = script.find("METADATA");
  script.replace(at, 8, metadata.dump(-1, ' ', true));
  return script;
}

}  // namespace quill
