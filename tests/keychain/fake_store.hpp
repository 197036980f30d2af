/*
 * Every entry the store builds shares one State with the store and the test, keyed by service and
 * account. Each entry operation locks the State's mutex, counts itself, records its thread and
 * consumes the pending failure. So a failure set once hits exactly the next operation, whichever
 * entry makes it. A missing item gives no_item on both read and delete.
 */
#pragma once
// A credential store in memory that records its calls and can be told to fail.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "commands/credential_store.hpp"

namespace quill::test {

class FakeStore : public commands::CredentialStore {
 public:
  // Shared by the test and every store and entry built on it; read and write it only with the
  // mutex held.
  struct State {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<commands::KeyFailure> fail_next;  // the next entry operation reports this
    int operations = 0;
    // The id of each thread that ran an entry operation, kept to check where commands run.
    std::set<std::thread::id> threads;
  };

  explicit FakeStore(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::expected<std::shared_ptr<commands::CredentialEntry>, commands::KeyFailure> build(
      std::string_view service, std::string_view account) override {
    // Building never fails and does not touch the State; only entry operations are counted.
    return std::make_shared<Entry>(state_, std::string(service), std::string(account));
  }

 private:
  class Entry : public commands::CredentialEntry {
   public:
    Entry(std::shared_ptr<State> s, std::string service, std::string account)
        : state_(std::move(s)), key_(std::move(service), std::move(account)) {}

    std::expected<void, commands::KeyFailure> set_password(std::string_view value) override {
      std::lock_guard lock(state_->mutex);
      // A pending failure returns before the map is touched, so a failed set stores nothing.
      if (auto f = begin()) return std::unexpected(*f);
      state_->items[key_] = value;
      return {};
    }
    std::expected<std::string, commands::KeyFailure> get_password() override {
      std::lock_guard lock(state_->mutex);
      if (auto f = begin()) return std::unexpected(*f);
      auto it = state_->items.find(key_);
      if (it == state_->items.end()) return std::unexpected(commands::KeyFailure::no_item);
      return it->second;
    }
    std::expected<void, commands::KeyFailure> delete_credential() override {
      std::lock_guard lock(state_->mutex);
      if (auto f = begin()) return std::unexpected(*f);
      // erase returns 0 when the key is absent, which becomes no_item.
      if (!state_->items.erase(key_)) return std::unexpected(commands::KeyFailure::no_item);
      return {};
    }

   private:
    // Runs with the mutex already held by the caller. The exchange clears fail_next, so a set
    // failure fires once.
    std::optional<commands::KeyFailure> begin() {
      ++state_->operations;
      state_->threads.insert(std::this_thread::get_id());
      return std::exchange(state_->fail_next, std::nullopt);
    }
    std::shared_ptr<State> state_;
    std::pair<std::string, std::string> key_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace quill::test
