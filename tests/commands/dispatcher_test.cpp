/*
 * Checks command_dispatcher's routing: a name that is not exactly a known command is declined with
 * false and the call is never answered. A known name returns true and answers the call. Argument
 * errors come back as failed answers whose body is a JSON string starting with a prefix naming the
 * argument and command. Extra keys are ignored.
 */
#include <gtest/gtest.h>

#include "commands/command_dispatcher.hpp"
#include "support/calls.hpp"

namespace quill::commands {
namespace {

using test::page_call;
using test::recorded;

// These near misses all decline: different case, surrounding spaces, one letter added or dropped,
// the empty name, and a plugin-style name.
TEST(Dispatcher, DeclinesEveryOtherNameWithoutAnswering) {
  for (const char* name : {"OS_VERSION", "os_version ", " os_version", "move_to_trash2", "move_to_tras",
                           "Assistant_key_get", "assistant_key_sets", "assistant_key_delet", "", "plugin:fs|exists"}) {
    auto call = page_call(name, {{"path", "/x"}, {"value", "v"}});
    EXPECT_FALSE(command_dispatcher(call)) << name;
    EXPECT_FALSE(recorded(call).answered()) << name;
  }
}

// A missing key, wrong key case, a number and null all fail before the command body runs. Each
// answer is done and not ok.
TEST(Dispatcher, MoveToTrashArgumentErrors) {
  const std::string lead = "invalid args `path` for command `move_to_trash`: ";
  struct Case {
    json args;
    std::string reason;
  } cases[] = {
      {json::object(), "command move_to_trash missing required key path"},
      {{{"path", 42}}, "type must be string, but is number"},
      {{{"path", nullptr}}, "type must be string, but is null"},
      {{{"Path", "/x"}}, "command move_to_trash missing required key path"},
  };
  for (const auto& c : cases) {
    auto call = page_call("move_to_trash", c.args);
    ASSERT_TRUE(command_dispatcher(call));
    auto& r = recorded(call);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    auto message = json::parse(r.body).get<std::string>();
    EXPECT_TRUE(message.starts_with(lead)) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// Extra keys are ignored, so the error here comes from the command body's own lookup of the file.
TEST(Dispatcher, MoveToTrashIgnoresExtraKeysAndRunsItsBody) {
  auto call = page_call("move_to_trash", {{"path", "/no/such/file.quillory"}, {"extra", 1}, {"value", nullptr}});
  ASSERT_TRUE(command_dispatcher(call));
  EXPECT_FALSE(recorded(call).ok);
  EXPECT_EQ(json::parse(recorded(call).body), "can't find /no/such/file.quillory: No such file or directory");
}

TEST(Dispatcher, OsVersionIgnoresItsArgumentsAndAnswersNullOrText) {
  for (json args : {json::object(), json{{"path", 1}, {"x", {1, 2}}}}) {
    auto call = page_call("os_version", args);
    ASSERT_TRUE(command_dispatcher(call));
    auto& r = recorded(call);
    ASSERT_TRUE(r.done);
    EXPECT_TRUE(r.ok);
    auto reply = json::parse(r.body);
    // os_version answers either null or a non-empty string.
    EXPECT_TRUE(reply.is_null() || (reply.is_string() && !reply.get<std::string>().empty())) << r.body;
  }
}

}  // namespace
}  // namespace quill::commands
