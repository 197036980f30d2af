#pragma once
// The shell's holder of the permission table and scopes; every page call is
// decided against it.
#include <memory>
#include <string>
#include <string_view>

namespace quill::permissions {

class CallScope;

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
  std::string message;  // refused: the text to reject with
  std::string service;  // service road: the service name
  std::string command;  // service road: the command name
  std::shared_ptr<const CallScope> scope;  // service road: the joined command scope, if any
};

class Authority {
 public:
  virtual ~Authority() = default;
  // The dispatch decision for one page call.
  virtual Decision decide(std::string_view key, const CallOrigin& origin) const = 0;
};

}  // namespace quill::permissions
