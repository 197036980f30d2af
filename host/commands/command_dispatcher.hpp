#pragma once
// The application's own native commands: os_version, move_to_trash and the
// three assistant-key commands.
#include "core/call.hpp"

namespace quill::commands {

// Takes the call when its name is one of the five (exact bytes) and answers
// it: inline commands before returning, key commands from a task on the
// shared task runtime. Gives false for any other name without touching the
// call; the bridge then answers "Command <name> not found".
bool command_dispatcher(Call& call);

}  // namespace quill::commands
