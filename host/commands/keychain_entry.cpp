/*
 * Keeps one process-wide default credential store and hands out entries for the assistant key from
 * it. The first account_entry call runs install_keychain_store once through a once flag: the maker
 * chosen by set_keychain_store_maker builds the store, which goes into the slot under the
 * exclusive lock. Later calls read the recorded outcome and build entries under a shared lock.
 * keychain_entry and delete_key_ignoring_missing turn store failures into the fixed messages of
 * keychain_error_text.
 */
#include "commands/keychain_entry.hpp"

#include <mutex>
#include <shared_mutex>

#include "config/constants.hpp"

namespace quill::commands {
namespace {

// Process-wide state, made on first use so that a maker set during static
// initialisation (tests) is never overwritten.
struct Slot {
  // Guards store: install_keychain_store writes it exclusively and account_entry reads it shared.
  std::shared_mutex mutex;
  std::shared_ptr<CredentialStore> store;

  std::once_flag install_once;
  bool installed = false;

  std::mutex maker_mutex;
  std::function<std::shared_ptr<CredentialStore>()> maker = make_system_keychain_store;
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: key tasks may still run at exit
  return *s;
}

}  // namespace

// Has an effect only before the first account_entry call; after that the install has run and a new
// maker is never called.
void set_keychain_store_maker(std::function<std::shared_ptr<CredentialStore>()> maker) {
  std::lock_guard lock(slot().maker_mutex);
  slot().maker = std::move(maker);
}

bool install_keychain_store() {
  Slot& s = slot();
  std::shared_ptr<CredentialStore> store;
  {
    std::lock_guard lock(s.maker_mutex);
    // The maker runs under maker_mutex only, so building the store never blocks readers of
    // s.mutex; an empty maker yields no store and false.
    store = s.maker ? s.maker() : nullptr;
  }
  if (!store) return false;
  std::unique_lock lock(s.mutex);
  s.store = std::move(store);
  return true;
}

std::expected<std::shared_ptr<CredentialEntry>, KeyFailure> account_entry(std::string_view account) {
  Slot& s = slot();
  std::call_once(s.install_once, [&s] { s.installed = install_keychain_store(); });
  // A failed install is recorded and never retried, so every later key command reports no_store.
  if (!s.installed) return std::unexpected(KeyFailure::no_store);
  std::shared_lock lock(s.mutex);
  if (!s.store) return std::unexpected(KeyFailure::no_store);
  return s.store->build(config::product_name, account);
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
  // A missing item counts as success, so deleting twice gives the same result; any other failure
  // becomes its message.
  if (!deleted && deleted.error() != KeyFailure::no_item) return std::unexpected(keychain_error_text(deleted.error()));
  return {};
}

// The two decoding failures share one text, and no_item, keychain_failure, no_store and other fall
// through to the generic text after the switch.
std::string keychain_error_text(KeyFailure failure) {
  switch (failure) {
    case KeyFailure::access_refused: return "The system's keychain is locked or wouldn't let Quillory in.";
    case KeyFailure::unreadable_value:
    case KeyFailure::undecodable_data: return "The key saved in the system's keychain can't be read. Enter it again.";
    case KeyFailure::too_long: return "That key is too long for the system's keychain.";
    case KeyFailure::no_item:
    case KeyFailure::keychain_failure:
    case KeyFailure::no_store:
    case KeyFailure::other: break;
  }
  return "The system's keychain couldn't do that.";
}

}  // namespace quill::commands
