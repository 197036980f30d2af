#include "shell/services/opener_script.hpp"

#include <string_view>

namespace quill::services {
namespace {

// Listens on window in the bubble phase, so the page's own handlers run first
// and a click they cancelled is left alone.
constexpr std::string_view script = R"JS(
(() => {
  if (!window.__SHELL__) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target instanceof Element ? event.target : event.target?.parentElement;
    const link = start?.closest('a');
    if (!link || !link.hasAttribute('href')) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    // An SVG link's href is an animated string.
    const href = typeof link.href === 'string' ? link.href : link.href?.baseVal;
    let url;
    try { url = new URL(href, document.baseURI); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    window.__SHELL__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)JS";

}  // namespace

std::string opener_page_script() { return std::string(script); }

}  // namespace quill::services
