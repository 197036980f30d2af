#include "commands/command_dispatcher.hpp"

#include "commands/assistant_key.hpp"
#include "commands/move_to_trash.hpp"
#include "commands/os_version.hpp"
#include "commands/replies.hpp"
#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/task_runtime.hpp"

namespace quill::commands {
namespace {

struct OwnCommand {
  Reply (*run)(const Call& call);
  // The secret store may take a while: not on the main loop.
  bool on_worker = false;
};

// Exact names: no trimming, no case folding.
const CommandTable<OwnCommand>& commands() {
  static const CommandTable<OwnCommand> table = {
      {"os_version", {[](const Call&) -> Reply { return optional_text(os_version()); }}},
      {"move_to_trash", {[](const Call& call) -> Reply {
         auto path = string_arg(call, "path");
         if (!path) return std::unexpected(path.error());
         return reply(move_to_trash(*path));
       }}},
      {"assistant_key_get", {[](const Call&) { return reply(assistant_key_get()); }, true}},
      {"assistant_key_set",
       {[](const Call& call) -> Reply {
          auto value = string_arg(call, "value");
          if (!value) return std::unexpected(value.error());
          return reply(assistant_key_set(*value));
        },
        true}},
      {"assistant_key_delete", {[](const Call&) { return reply(assistant_key_delete()); }, true}},
  };
  return table;
}

}  // namespace

bool command_dispatcher(Call& call) {
  const auto* command = commands().find(call.name);
  if (!command) return false;
  if (!command->on_worker) {
    answer_from(*call.responder, [&] { return command->run(call); });
    return true;
  }
  // The task keeps its own copy of the call, responder included; nobody waits for it.
  answer_on_worker(call.responder, [run = command->run, call] { return run(call); });
  return true;
}

}  // namespace quill::commands
