#pragma once
// The one dispatch style of services and own commands: a table from command
// name to handler, looked up by the exact bytes of the name.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/call.hpp"

namespace quill {

template <class Handler>
class CommandTable {
 public:
  CommandTable(std::initializer_list<std::pair<const std::string, Handler>> entries) : entries_(entries) {}

  // The handler of `name`, or none.
  const Handler* find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Handler, std::less<>> entries_;
};

// A command of `Owner` that answers its call with what it gives.
template <class Owner>
using Command = std::function<Reply(Owner&, Call&)>;

// Answers the call with its command's handler, now; false, leaving the call
// untouched, when the table has no such command.
template <class Owner>
bool answer_command(const CommandTable<Command<Owner>>& table, Owner& owner, Call& call) {
  const auto* handler = table.find(call.command);
  if (!handler) return false;
  answer_from(*call.responder, [&] { return (*handler)(owner, call); });
  return true;
}

}  // namespace quill
