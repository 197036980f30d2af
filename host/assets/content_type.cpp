/*
 * Picks a response media type. A ".svg" path wins outright, then magic bytes or HTML-like markup
 * in the body, then the path's extension, which falls back to text/html.
 */
#include "assets/content_type.hpp"

#include <array>

namespace quill::assets {

namespace {
using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes body, std::string_view prefix, std::size_t at = 0) {
  // A body too short to hold the prefix at offset `at` never matches, so no index goes past the
  // end.
  if (body.size() < at + prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (body[at + i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Uppercases ASCII letters only, so matching against the uppercase starts ignores letter case.
char upper(std::uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

bool html_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The markup starts a browser treats as HTML, each ended by a space or ">".
bool looks_like_html(Bytes body) {
  static constexpr std::array<std::string_view, 17> starts = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  // Leading HTML whitespace is skipped; e.g. "\n <p>" is tested from its "<".
  std::size_t at = 0;
  while (at < body.size() && html_space(body[at])) ++at;
  for (std::string_view start : starts) {
    // One byte past the start text must exist to check the terminator; e.g. "<P>" has 3 bytes,
    // enough for "<P" plus ">".
    if (body.size() < at + start.size() + 1) continue;
    bool same = true;
    for (std::size_t i = 0; i < start.size() && same; ++i) same = upper(body[at + i]) == start[i];
    std::uint8_t end = body[at + start.size()];
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

std::string_view by_signature(Bytes body) {
  using namespace std::string_view_literals;
  if (starts_with(body, "\x89PNG"sv)) return "image/png";
  if (starts_with(body, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(body, "GIF87a"sv) || starts_with(body, "GIF89a"sv)) return "image/gif";
  if (starts_with(body, "RIFF"sv) && starts_with(body, "WEBP"sv, 8)) return "image/webp";
  // The "sv" literals keep their zero bytes, which a plain C string would cut short.
  if ((starts_with(body, "wOFF"sv) || starts_with(body, "wOF2"sv)) &&
      (starts_with(body, "\x00\x01\x00\x00"sv, 4) || starts_with(body, "OTTO"sv, 4))) {
    return "application/font-woff";
  }
  if (looks_like_html(body)) return "text/html";
  return {};
}

std::string_view by_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // rfind searches the whole path, so "v1.2/page" yields the extension "2/page" and a path with no
  // dot yields an empty one; both end up text/html.
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "css") return "text/css";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  return "text/html";
}
}  // namespace

std::string_view content_type(std::string_view requested_path, std::span<const std::uint8_t> body) {
  if (requested_path.ends_with(".svg")) return "image/svg+xml";
  if (std::string_view type = by_signature(body); !type.empty()) return type;
  return by_extension(requested_path);
}

}  // namespace quill::assets
