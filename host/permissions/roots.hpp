#pragma once
// The folders that path patterns start from ("$HOME", "$DOCUMENT", "$DATA",
// "/Volumes"). Settled once at start, each resolved through links then: a
// path is in scope only below a root as it was settled, so a root folder
// moved or replaced later (by a link to "/", say) never moves a scope.
#include <optional>
#include <string>
#include <string_view>

namespace quill::permissions {

enum class Root { none, home, document, data, volumes };

struct Roots {
  // Each resolved through symbolic links like the paths tested against it;
  // none when the folder is unknown (then no pattern under it matches).
  std::optional<std::string> home, document, data, volumes;

  const std::optional<std::string>& get(Root root) const;
};

// The user's folders as the platform layer names them now, resolved now.
// Start-up calls it once for the authority; nothing decides against a fresh one.
Roots settle_roots();

// True when `path` (resolved, its last name kept) is a root or a folder above
// one: moving or removing it would move a root away. ASCII letters compare
// without regard to case, as scope items do.
bool holds_a_root(std::string_view path, const Roots& roots);

}  // namespace quill::permissions
