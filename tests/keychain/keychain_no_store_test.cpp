/*
 * With a store maker that always yields null, every key command replies with the generic failure
 * message, whether it gets, sets or deletes. The maker is asked only once across all four
 * commands, so a missing store is not sought again.
 */
#include <gtest/gtest.h>

#include "commands/keychain_entry.hpp"
#include "key_calls.hpp"

namespace quill::test {
namespace {

int attempts = 0;
// Runs during static initialisation, so the maker is in place before any test; the comma
// expression yields true.
const bool maker_set = (commands::set_keychain_store_maker([]() -> std::shared_ptr<commands::CredentialStore> {
                          ++attempts;
                          return nullptr;
                        }),
                        true);

TEST(NoStore, EveryCommandFailsWithoutTryingAgain) {
  EXPECT_EQ(key_command("assistant_key_get"), failed(failure_message));
  EXPECT_EQ(key_command("assistant_key_set", {{"value", "k"}}), failed(failure_message));
  EXPECT_EQ(key_command("assistant_key_set", {{"value", ""}}), failed(failure_message));
  EXPECT_EQ(key_command("assistant_key_delete"), failed(failure_message));
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace quill::test
