/*
 * Rebuilds a Content-Security-Policy. parse splits the release policy into directives made of a
 * name and sources. add_sources appends the page's hashes to script-src and style-src, and the
 * directives are joined again. The views point into the caller's policy text and hash sources and
 * are used only before returning.
 */
#include "assets/policy_header.hpp"

#include <algorithm>
#include <vector>

#include "core/trim.hpp"

namespace quill::assets {

namespace {
struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    std::size_t semicolon = policy.find(';');
    std::string_view piece = trim(policy.substr(0, semicolon));
    policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
    if (piece.empty()) continue;  // "a;;b" or a trailing ";" names no directive
    Directive directive;
    while (!piece.empty()) {
      // Words split on single spaces; runs of spaces yield empty words, which are skipped.
      std::size_t gap = piece.find(' ');
      std::string_view word = piece.substr(0, gap);
      piece = gap == std::string_view::npos ? std::string_view{} : piece.substr(gap + 1);
      if (word.empty()) continue;
      // The first word names the directive; e.g. "img-src data: blob:" gives the name "img-src"
      // with two sources.
      if (directive.name.empty()) {
        directive.name = word;
      } else {
        directive.sources.push_back(word);
      }
    }
    directives.push_back(std::move(directive));
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string_view>& added) {
  // With no hashes of a kind, that directive is neither created nor changed.
  if (added.empty()) return;
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) it = directives.insert(directives.end(), Directive{name, {}});
  // 'self' is added at most once, and before the hashes.
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) it->sources.push_back("'self'");
  it->sources.insert(it->sources.end(), added.begin(), added.end());
}
}  // namespace

std::string policy_header(std::string_view release_policy, std::span<const HashSource> sources) {
  std::vector<Directive> directives = parse(release_policy);
  std::vector<std::string_view> scripts, styles;
  for (const HashSource& source : sources) (source.kind == HashKind::script ? scripts : styles).push_back(source.text);
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);

  std::string header;
  for (const Directive& directive : directives) {
    // E.g. "default-src 'self'" with one script hash H becomes "default-src 'self'; script-src
    // 'self' H".
    if (!header.empty()) header += "; ";
    header += directive.name;
    for (std::string_view source : directive.sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

}  // namespace quill::assets
