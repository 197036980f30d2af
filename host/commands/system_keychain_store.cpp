// The system's keychain as a credential store: the Secret Service on Linux.
#include "commands/credential_store.hpp"
#include "core/utf8.hpp"
#include "platform/secret_store.hpp"

namespace quill::commands {
namespace {

// Maps the platform's three secret failures onto store failures; plain failure becomes
// keychain_failure.
KeyFailure kind(platform::SecretFailure failure) {
  switch (failure) {
    case platform::SecretFailure::no_item: return KeyFailure::no_item;
    case platform::SecretFailure::access_refused: return KeyFailure::access_refused;
    case platform::SecretFailure::failure: break;
  }
  return KeyFailure::keychain_failure;
}

// Holds only the service and account names; each operation goes to the platform's secret store
// afresh.
class SystemKeychainEntry : public CredentialEntry {
 public:
  SystemKeychainEntry(std::string_view service, std::string_view account) : service_(service), account_(account) {}

  std::expected<void, KeyFailure> set_password(std::string_view value) override {
    auto stored = platform::store_secret(service_, account_, value);
    if (!stored) return std::unexpected(kind(stored.error()));
    return {};
  }

  std::expected<std::string, KeyFailure> get_password() override {
    auto bytes = platform::read_secret(service_, account_);
    if (!bytes) return std::unexpected(kind(bytes.error()));
    // Bytes that the secret store returns are refused as unreadable_value unless they are UTF-8.
    if (!valid_utf8(*bytes)) return std::unexpected(KeyFailure::unreadable_value);
    return std::move(*bytes);
  }

  std::expected<void, KeyFailure> delete_credential() override {
    auto deleted = platform::delete_secret(service_, account_);
    if (!deleted) return std::unexpected(kind(deleted.error()));
    return {};
  }

 private:
  std::string service_;
  std::string account_;
};

// Building never fails and never touches the keychain; errors show up only when the entry is used.
class SystemKeychainStore : public CredentialStore {
 public:
  std::expected<std::shared_ptr<CredentialEntry>, KeyFailure> build(std::string_view service,
                                                                    std::string_view account) override {
    return std::make_shared<SystemKeychainEntry>(service, account);
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_keychain_store() { return std::make_shared<SystemKeychainStore>(); }

}  // namespace quill::commands
