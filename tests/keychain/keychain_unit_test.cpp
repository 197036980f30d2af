/*
 * Runs the key commands through the dispatcher against a FakeStore that a maker installs at static
 * initialisation, all sharing one State. SetUp clears the stored items, the pending failure and
 * the operation count before each test; the thread set is kept. The tests check replies and stored
 * contents, how failure kinds map to messages, and that argument errors come before the store.
 * They also check that concurrent commands build the store once and run off the calling thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "commands/keychain_entry.hpp"
#include "fake_store.hpp"
#include "key_calls.hpp"

namespace quill::test {
namespace {

using commands::KeyFailure;

// Counts maker calls; it is atomic because concurrent commands may reach the maker at the same
// time.
std::atomic<int> stores_made{0};
// One State for every store the maker returns, so a test sees whatever any command stored.
const auto state = std::make_shared<FakeStore::State>();

// Installed before any key command of this program runs.
const bool maker_set = (commands::set_keychain_store_maker([] {
                          ++stores_made;
                          return std::make_shared<FakeStore>(state);
                        }),
                        true);

class KeyCommands : public ::testing::Test {
 protected:
  // The thread set is left alone, so it gathers across tests.
  void SetUp() override {
    std::lock_guard lock(state->mutex);
    state->items.clear();
    state->fail_next.reset();
    state->operations = 0;
  }
  static std::optional<std::string> stored() {
    std::lock_guard lock(state->mutex);
    // The service and account pair that the key commands use.
    auto it = state->items.find({"Quillory", "assistant-api-key"});
    if (it == state->items.end()) return std::nullopt;
    return it->second;
  }
  static void fail_next(KeyFailure f) {
    std::lock_guard lock(state->mutex);
    state->fail_next = f;
  }
  static int operations() {
    std::lock_guard lock(state->mutex);
    return state->operations;
  }
};

// Eight kinds share four messages: undecodable_data reads like unreadable_value, and no_item,
// keychain_failure, no_store and other all get the generic message.
TEST(KeychainErrorText, FourMessagesByKind) {
  struct Case {
    KeyFailure kind;
    const char* message;
  } cases[] = {
      {KeyFailure::access_refused, access_message},
      {KeyFailure::unreadable_value, unreadable_message},
      {KeyFailure::undecodable_data, unreadable_message},
      {KeyFailure::too_long, too_long_message},
      {KeyFailure::no_item, failure_message},
      {KeyFailure::keychain_failure, failure_message},
      {KeyFailure::no_store, failure_message},
      {KeyFailure::other, failure_message},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::keychain_error_text(c.kind), c.message);
}

TEST_F(KeyCommands, StoreReadReplaceAndDelete) {
  // Reading a key that was never stored answers ok with null rather than a failure.
  EXPECT_EQ(key_command("assistant_key_get"), ok());
  EXPECT_EQ(key_command("assistant_key_set", {{"value", "sk-one"}}), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok("sk-one"));
  // The extra argument is ignored, and the value's spaces and newline are kept.
  EXPECT_EQ(key_command("assistant_key_set", {{"value", "  sk two \n"}, {"extra", 1}}), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok("  sk two \n"));
  EXPECT_EQ(key_command("assistant_key_delete"), ok());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(key_command("assistant_key_delete"), ok());
  EXPECT_EQ(key_command("assistant_key_get"), ok());
}

// An empty value deletes the key; a single space is a value and is stored.
TEST_F(KeyCommands, EmptyValueDeletesAndBlanksAreKept) {
  EXPECT_EQ(key_command("assistant_key_set", {{"value", ""}}), ok());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(key_command("assistant_key_set", {{"value", " "}}), ok());
  EXPECT_EQ(stored(), " ");
  EXPECT_EQ(key_command("assistant_key_set", {{"value", ""}}), ok());
  EXPECT_EQ(stored(), std::nullopt);
}

// Text that is already stored and empty reads back as "", not null, even though setting "" deletes
// the key.
TEST_F(KeyCommands, StoredEmptyTextReadsAsEmptyString) {
  {
    std::lock_guard lock(state->mutex);
    state->items[{"Quillory", "assistant-api-key"}] = "";
  }
  EXPECT_EQ(key_command("assistant_key_get"), ok(""));
}

// no_item means "nothing there" for get and delete, which answer ok. For set it is a failure with
// the generic message. Each case sets one pending failure, which the command's single store
// operation consumes.
TEST_F(KeyCommands, FailuresBecomeTheirMessages) {
  struct Case {
    const char* command;
    KeyFailure kind;
    Reply reply;
  } cases[] = {
      {"assistant_key_get", KeyFailure::no_item, ok()},
      {"assistant_key_delete", KeyFailure::no_item, ok()},
      {"assistant_key_set", KeyFailure::no_item, failed(failure_message)},
      {"assistant_key_get", KeyFailure::unreadable_value, failed(unreadable_message)},
      {"assistant_key_get", KeyFailure::access_refused, failed(access_message)},
      {"assistant_key_set", KeyFailure::too_long, failed(too_long_message)},
      {"assistant_key_set", KeyFailure::keychain_failure, failed(failure_message)},
      {"assistant_key_delete", KeyFailure::other, failed(failure_message)},
      {"assistant_key_delete", KeyFailure::access_refused, failed(access_message)},
  };
  for (const auto& c : cases) {
    fail_next(c.kind);
    // Only set needs a value; the other commands take no arguments.
    json args = std::string_view(c.command) == "assistant_key_set" ? json{{"value", "k"}} : json::object();
    EXPECT_EQ(key_command(c.command, args), c.reply) << c.command << " " << static_cast<int>(c.kind);
  }
}

// Each bad value is refused with the common lead plus a type or missing-key reason. The operation
// count stays 0, so the store is never reached.
TEST_F(KeyCommands, ArgumentErrorsComeBeforeTheStore) {
  const std::string lead = "invalid args `value` for command `assistant_key_set`: ";
  struct Case {
    json args;
    std::string reason;
  } cases[] = {
      {json::object(), "command assistant_key_set missing required key value"},
      {{{"value", 5}}, "type must be string, but is number"},
      {{{"value", nullptr}}, "type must be string, but is null"},
  };
  for (const auto& c : cases) {
    auto reply = key_command("assistant_key_set", c.args);
    ASSERT_FALSE(reply.ok);
    auto message = reply.value.get<std::string>();
    EXPECT_TRUE(message.starts_with(lead)) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  EXPECT_EQ(operations(), 0);
}

TEST_F(KeyCommands, ConcurrentCommandsInstallTheStoreOnceAndRunOffTheCallingThread) {
  std::vector<std::future<Reply>> replies;
  // Even i sends delete and odd i sends get. With an empty store, all 16 answer ok(null).
  for (int i = 0; i < 16; ++i) replies.push_back(send(i % 2 ? "assistant_key_get" : "assistant_key_delete"));
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(r.get(), ok());
  }
  // The 16 concurrent commands led to a single maker call.
  EXPECT_EQ(stores_made.load(), 1);
  std::lock_guard lock(state->mutex);
  // The mutex stays locked to the end of the test. No entry operation ran on the test's own
  // thread.
  EXPECT_FALSE(state->threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace quill::test
