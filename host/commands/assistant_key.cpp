/*
 * Reads, stores and deletes the assistant key in one keychain entry. A missing item reads as no
 * key rather than an error, and other keychain failures come back as their error text.
 */
#include "commands/assistant_key.hpp"

#include "commands/keychain_entry.hpp"

namespace quill::commands {

TextResult assistant_key_get() {
  auto entry = keychain_entry();
  if (!entry) return std::unexpected(entry.error());
  auto key = (*entry)->get_password();
  if (key) return std::optional<std::string>(std::move(*key));
  if (key.error() == KeyFailure::no_item) return std::optional<std::string>();
  return std::unexpected(keychain_error_text(key.error()));
}

EmptyResult assistant_key_set(const std::string& value) {
  // Only the exact empty text deletes; blanks are a value like any other.
  if (value.empty()) return delete_key_ignoring_missing();
  // A failure to open the entry is passed on unchanged.
  auto entry = keychain_entry();
  if (!entry) return std::unexpected(entry.error());
  if (auto stored = (*entry)->set_password(value); !stored) return std::unexpected(keychain_error_text(stored.error()));
  return {};
}

EmptyResult assistant_key_delete() { return delete_key_ignoring_missing(); }

}  // namespace quill::commands
