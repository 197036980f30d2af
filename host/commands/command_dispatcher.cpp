#include "commands/command_dispatcher.hpp"

#include <string_view>

#include "commands/assistant_key.hpp"
#include "commands/move_to_trash.hpp"
#include "commands/os_version.hpp"
#include "commands/replies.hpp"
#include "core/args.hpp"
#include "core/task_runtime.hpp"

namespace quill::commands {
namespace {

enum class Command { none, os_version, move_to_trash, key_get, key_set, key_delete };

// By length first, then byte for byte: no trimming, no case folding.
Command match(std::string_view name) {
  switch (name.size()) {
    case 10:
      if (name == "os_version") return Command::os_version;
      break;
    case 13:
      if (name == "move_to_trash") return Command::move_to_trash;
      break;
    case 17:
      if (name == "assistant_key_get") return Command::key_get;
      if (name == "assistant_key_set") return Command::key_set;
      break;
    case 20:
      if (name == "assistant_key_delete") return Command::key_delete;
      break;
  }
  return Command::none;
}

void run_key_command(Command command, const Call& call) {
  Responder& responder = *call.responder;
  switch (command) {
    case Command::key_get:
      text_result_answer(responder, assistant_key_get());
      break;
    case Command::key_set:
      if (auto value = string_arg(call, "value"))
        empty_result_answer(responder, assistant_key_set(*value));
      else
        responder.reject(value.error());
      break;
    case Command::key_delete:
      empty_result_answer(responder, assistant_key_delete());
      break;
    default:
      break;
  }
}

}  // namespace

bool command_dispatcher(Call& call) {
  Command command = match(call.name);
  switch (command) {
    case Command::none:
      return false;
    case Command::os_version:
      call.responder->resolve_json(optional_text_json(os_version()));
      return true;
    case Command::move_to_trash:
      if (auto path = string_arg(call, "path"))
        empty_result_answer(*call.responder, move_to_trash(*path));
      else
        call.responder->reject(path.error());
      return true;
    default:
      // The task keeps its own copy of the call, responder included; nobody waits for it.
      TaskRuntime::shared().spawn([command, call] { run_key_command(command, call); });
      return true;
  }
}

}  // namespace quill::commands
