#pragma once
// The assistant key's keychain entry, the process-wide default store and the
// four messages keychain failures become.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/credential_store.hpp"

namespace quill::commands {

inline constexpr std::string_view assistant_key_account = "assistant-api-key";

// Installs the default store once per process (later callers read the
// recorded result), then asks it for the entry ("Quillory", account).
std::expected<std::shared_ptr<CredentialEntry>, KeyFailure> account_entry(std::string_view account);

// account_entry for the assistant key; a failure becomes its message.
std::expected<std::shared_ptr<CredentialEntry>, std::string> keychain_entry();

// Deletes the assistant key; no item counts as success.
std::expected<void, std::string> delete_key_ignoring_missing();

// One of the four fixed messages; nothing appended.
std::string keychain_error_text(KeyFailure failure);

// Makes the store and puts it into the default-store slot; true on success.
// Called through account_entry's once-only guard.
bool install_keychain_store();

// Which store install_keychain_store makes (the system's keychain unless a
// test names another before the first key command).
void set_keychain_store_maker(std::function<std::shared_ptr<CredentialStore>()> maker);

}  // namespace quill::commands
