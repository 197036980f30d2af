#pragma once
// The shell's holder of the permission table and scopes; every page call is
// decided against it.
#include <memory>
#include <string>
#include <string_view>

#include "permissions/roots.hpp"

namespace quill::permissions {

class CallScope;
struct Scope;

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  // True when the calling frame's origin is exactly the private origin.
  bool local = false;
  // The calling frame's origin/address (for remote contexts).
  std::string address;
};

struct Decision {
  enum class Road { own_command, service, refused };
  Road road = Road::refused;
  std::string message;                     // refused: the text to reject with
  std::string service;                     // service road: the service name
  std::string command;                     // service road: the command name
  std::shared_ptr<const CallScope> scope;  // service road: the joined command scope, if any
};

class Authority {
 public:
  virtual ~Authority() = default;
  // The dispatch decision for one page call.
  virtual Decision decide(std::string_view key, const CallOrigin& origin) const = 0;
  // The scope a service applies to every call of its own (the file scope under "fs").
  virtual std::shared_ptr<const Scope> global_scope(std::string_view) const { return nullptr; }
  // The folders path patterns start from, as settled when it was built.
  virtual Roots roots() const { return {}; }
};

// The refusal of a call the table does not let in.
inline std::string not_allowed_message(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

// The bridge's failure texts for a call that passed the table but found no handler.
inline std::string service_not_found_message(std::string_view service) {
  return "plugin " + std::string(service) + " not found";
}
inline std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace quill::permissions
