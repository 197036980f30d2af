#pragma once
// The bodies of assistant_key_get, assistant_key_set and assistant_key_delete.
// They block on the keychain: run them on the task runtime, never on the main thread.
#include <string>

#include "commands/replies.hpp"

namespace quill::commands {

// The stored key; none when there is no item.
TextResult assistant_key_get();
// Stores `value` exactly; an empty value deletes the key instead.
EmptyResult assistant_key_set(const std::string& value);
// Deletes the key; no item is no failure.
EmptyResult assistant_key_delete();

}  // namespace quill::commands
