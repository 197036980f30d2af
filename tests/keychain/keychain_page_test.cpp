// The assistant key commands called from the page of the real window, against
// the session's Secret Service.
#include <gtest/gtest.h>

#include "key_calls.hpp"
#include "platform/secret_store.hpp"
#include "support/app_harness.hpp"

namespace quill {
namespace {

// Calls the key commands through the real window's page against the session's Secret Service. The
// Quillory / assistant-api-key entry is deleted before and after the suite, and each result is
// discarded, so an absent key is fine.
class KeyFromThePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)platform::delete_secret("Quillory", "assistant-api-key");
    harness = new test::AppHarness();
  }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
    (void)platform::delete_secret("Quillory", "assistant-api-key");
  }
  // The command name and arguments reach the page as JSON text. A rejected call comes back as an
  // object with an "error" key, as the argument test below shows.
  static json call(const std::string& command, const json& args = json::object()) {
    return harness->eval("return await window.__SHELL__.invoke(" + json(command).dump() + ", " + args.dump() + ")");
  }
  static inline test::AppHarness* harness = nullptr;
};

TEST_F(KeyFromThePage, SetGetAndDelete) {
  EXPECT_EQ(call("assistant_key_get"), json(nullptr));
  // Spaces at both ends, quotes, a backslash and a non-ASCII character all come back from get
  // unchanged.
  EXPECT_EQ(call("assistant_key_set", {{"value", " sk-ant \"quoted\" \\ ✂ "}}), json(nullptr));
  EXPECT_EQ(call("assistant_key_get"), json(" sk-ant \"quoted\" \\ ✂ "));
  EXPECT_EQ(call("assistant_key_delete"), json(nullptr));
  // Deleting a key that is already gone still answers null.
  EXPECT_EQ(call("assistant_key_delete"), json(nullptr));
  EXPECT_EQ(call("assistant_key_get"), json(nullptr));
}

TEST_F(KeyFromThePage, ArgumentErrorAndConcurrentCalls) {
  EXPECT_EQ(call("assistant_key_set"), json({{"error",
                                              "invalid args `value` for command `assistant_key_set`: "
                                              "command assistant_key_set missing required key value"}}));
  // The get, delete and bad set run at once. The get may land before or after the delete, so it
  // answers "k1" or null. A null value rejects with a string message.
  auto both = harness->eval(R"(
    const shell = window.__SHELL__;
    await shell.invoke('assistant_key_set', {value: 'k1'});
    return await Promise.all([shell.invoke('assistant_key_get'), shell.invoke('assistant_key_delete'),
                              shell.invoke('assistant_key_set', {value: null}).catch(e => typeof e)]);)");
  ASSERT_EQ(both.size(), 3u) << both;
  EXPECT_TRUE(both[0] == json("k1") || both[0].is_null()) << both;
  EXPECT_EQ(both[1], json(nullptr));
  EXPECT_EQ(both[2], json("string"));
  EXPECT_EQ(call("assistant_key_set", {{"value", " "}}), json(nullptr));
  EXPECT_EQ(call("assistant_key_get"), json(" "));
  // An empty value deletes the key rather than storing it, so the following get answers null.
  EXPECT_EQ(call("assistant_key_set", {{"value", ""}}), json(nullptr));
  EXPECT_EQ(call("assistant_key_get"), json(nullptr));
}

}  // namespace
}  // namespace quill
