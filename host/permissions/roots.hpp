#pragma once
// The folders that path patterns start from ("$HOME", "$DOCUMENT", "$DATA",
// "/Volumes"), looked up afresh for each decision so a changed HOME counts.
#include <optional>
#include <string>

namespace quill::permissions {

enum class Root { none, home, document, data, volumes };

struct Roots {
  // Each resolved through symbolic links like the paths tested against it;
  // none when the folder is unknown (then no pattern under it matches).
  std::optional<std::string> home, document, data, volumes;

  const std::optional<std::string>& get(Root root) const;
};

// The user's folders as the platform layer names them.
Roots current_roots();

}  // namespace quill::permissions
