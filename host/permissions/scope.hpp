#pragma once
// Scopes: what the file-access and opener services may touch. A scope is an
// allow list and a deny list of path or address patterns.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/glob.hpp"
#include "permissions/roots.hpp"

namespace quill::permissions {

class ScopeItem {
 public:
  // A path pattern: "$HOME", "$DOCUMENT", "$DATA" or "/Volumes" followed by
  // "/" or the end stands for that folder; anything else is taken as written.
  static std::expected<ScopeItem, std::string> path(std::string_view text);
  // A path pattern from the root folder, even where it starts like a variable.
  static std::expected<ScopeItem, std::string> absolute_path(std::string_view text);
  // An address pattern, matched against the whole address.
  static std::expected<ScopeItem, std::string> url(std::string_view text);

  const std::string& text() const { return text_; }
  bool is_path() const { return is_path_; }
  // `resolved` comes from resolve_path. The folder a pattern starts from
  // compares exactly: on a case-sensitive disk "/MEDIA" is not the volumes
  // folder. The rest compares ASCII letters without regard to case.
  bool matches_path(std::string_view resolved, const Roots& roots, bool literal_leading_dot) const;
  bool matches_url(std::string_view address) const;

 private:
  ScopeItem(std::string text, bool is_path, Root root, Glob pattern)
      : text_(std::move(text)), is_path_(is_path), root_(root), pattern_(std::move(pattern)) {}

  std::string text_;
  bool is_path_;
  Root root_;
  Glob pattern_;  // after the root, for paths
};

struct Scope {
  std::vector<ScopeItem> allow;
  std::vector<ScopeItem> deny;
};

// The command scope of one call: the scopes of all the permission entries
// that let it in, allow lists joined and deny lists joined.
class CallScope {
 public:
  explicit CallScope(std::vector<std::shared_ptr<const Scope>> parts) : parts_(std::move(parts)) {}
  const std::vector<std::shared_ptr<const Scope>>& parts() const { return parts_; }

 private:
  std::vector<std::shared_ptr<const Scope>> parts_;
};

// A file-access path (already resolved): refused when a deny item of the
// global or the command scope matches, else passes when an allow item does.
bool file_access_permitted(std::string_view resolved, const Scope* global, const CallScope* command, const Roots& roots,
                           bool literal_leading_dot);
// A file to open with its default application: the command scope alone,
// wildcards never matching a name that begins with a dot.
bool open_path_permitted(std::string_view resolved, const CallScope* command, const Roots& roots);
// An address to open: the command scope's allow list alone.
bool open_url_permitted(std::string_view address, const CallScope* command);

}  // namespace quill::permissions
