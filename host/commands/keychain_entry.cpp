#include "commands/keychain_entry.hpp"

#include <mutex>
#include <shared_mutex>

#include "config/constants.hpp"

namespace quill::commands {
namespace {

std::shared_mutex slot_mutex;
std::shared_ptr<CredentialStore> default_store;

std::once_flag install_once;
bool installed = false;

std::mutex maker_mutex;
std::function<std::shared_ptr<CredentialStore>()> store_maker = make_system_keychain_store;

}  // namespace

void set_keychain_store_maker(std::function<std::shared_ptr<CredentialStore>()> maker) {
  std::lock_guard lock(maker_mutex);
  store_maker = std::move(maker);
}

bool install_keychain_store() {
  std::shared_ptr<CredentialStore> store;
  {
    std::lock_guard lock(maker_mutex);
    store = store_maker ? store_maker() : nullptr;
  }
  if (!store) return false;
  std::unique_lock lock(slot_mutex);
  default_store = std::move(store);
  return true;
}

std::expected<std::shared_ptr<CredentialEntry>, KeyFailure> account_entry(std::string_view account) {
  std::call_once(install_once, [] { installed = install_keychain_store(); });
  if (!installed) return std::unexpected(KeyFailure::no_store);
  std::shared_lock lock(slot_mutex);
  if (!default_store) return std::unexpected(KeyFailure::no_store);
  return default_store->build(config::product_name, account);
}

std::expected<std::shared_ptr<CredentialEntry>, std::string> keychain_entry() {
  auto entry = account_entry(assistant_key_account);
  if (!entry) return std::unexpected(keychain_error_text(entry.error()));
  return *entry;
}

std::expected<void, std::string> delete_key_ignoring_missing() {
  auto entry = keychain_entry();
  if (!entry) return std::unexpected(entry.error());
  auto deleted = (*entry)->delete_credential();
  if (!deleted && deleted.error() != KeyFailure::no_item) return std::unexpected(keychain_error_text(deleted.error()));
  return {};
}

std::string keychain_error_text(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::access_refused:
      return "The system's keychain is locked or wouldn't let Quillory in.";
    case KeyFailure::unreadable_value:
    case KeyFailure::undecodable_data:
      return "The key saved in the system's keychain can't be read. Enter it again.";
    case KeyFailure::too_long:
      return "That key is too long for the system's keychain.";
    case KeyFailure::no_item:
    case KeyFailure::keychain_failure:
    case KeyFailure::no_store:
    case KeyFailure::other:
      break;
  }
  return "The system's keychain couldn't do that.";
}

}  // namespace quill::commands
