#pragma once
// The credential store behind the assistant key: one secret per (service,
// account). The system's keychain is one store; tests install their own.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quill::commands {

// What a store operation reports instead of a result.
enum class KeyFailure {
  no_item,           // no item for this service and account
  access_refused,    // the keychain is locked, missing, read-only or not available
  keychain_failure,  // any other error of the keychain
  unreadable_value,  // the stored bytes are not UTF-8
  undecodable_data,  // the store can't decode what it holds
  too_long,          // longer than the store accepts
  no_store,          // no default store installed
  other,             // anything else a store may report
};

// Names one item; made for one command and released when it ends.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Replaces the item's secret in place, or creates the item.
  virtual std::expected<void, KeyFailure> set_password(std::string_view value) = 0;
  virtual std::expected<std::string, KeyFailure> get_password() = 0;
  virtual std::expected<void, KeyFailure> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::shared_ptr<CredentialEntry>, KeyFailure> build(std::string_view service,
                                                                            std::string_view account) = 0;
};

// The system's keychain (on Linux the Secret Service).
std::shared_ptr<CredentialStore> make_system_keychain_store();

}  // namespace quill::commands
