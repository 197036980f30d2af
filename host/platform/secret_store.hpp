#pragma once
// One secret per (service, account) in the Secret Service (gnome-keyring,
// KWallet), through libsecret. Blocking: call from a worker thread.
// Secrets never appear in a log or an error.
#include <expected>
#include <string>
#include <string_view>

namespace quill::platform {

enum class SecretFailure {
  no_item,
  // Locked collection, dismissed prompt, no secret service on the bus,
  // read-only or permission errors.
  access_refused,
  // Any other error.
  failure,
};

// Replaces the secret of the existing item in place, or creates the item in
// the default collection. `bytes` are stored exactly (content type text/plain).
std::expected<void, SecretFailure> store_secret(std::string_view service, std::string_view account,
                                                std::string_view bytes);

// The stored bytes, unchecked.
std::expected<std::string, SecretFailure> read_secret(std::string_view service, std::string_view account);

// Deletes every item for (service, account).
std::expected<void, SecretFailure> delete_secret(std::string_view service, std::string_view account);

}  // namespace quill::platform
