// JSON from outside the host: read in one pass whatever its shape, objects in
// the order received, a repeated name as the library reads it.
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quill {
namespace {

TEST(JsonTest, KeepsTheOrderReceivedAndTheLastOfARepeatedName) {
  // Past eight members an object finds its names through a table.
  std::string many = "{";
  for (char c = 'z'; c > 'm'; --c) many += std::string("\"") + c + "\":1,";
  struct Case {
    std::string text;
    std::string dumped;
  } cases[] = {
      {R"({"b":1,"a":2,"c":3})", R"({"b":1,"a":2,"c":3})"},
      // A repeated name keeps its first place and takes the last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":{"x":1},"a":[1],"b":[2,{"c":1,"c":2}]})", R"({"b":[2,{"c":2}],"a":[1]})"},
      {R"({"a":1,"a":{"k":[1,2]},"z":0,"a":null})", R"({"a":null,"z":0})"},
      {many + R"("q":{"w":2},"z":3,"a":4})",
       R"({"z":3,"y":1,"x":1,"w":1,"v":1,"u":1,"t":1,"s":1,"r":1,"q":{"w":2},"p":1,"o":1,"n":1,"a":4})"},
      {R"([{"b":1,"a":2},"s",1.5,-2,18446744073709551615,true,null])",
       R"([{"b":1,"a":2},"s",1.5,-2,18446744073709551615,true,null])"},
      {R"("just a string")", R"("just a string")"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_limited(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->dump(), c.dumped) << c.text;
  }
}

TEST(JsonTest, RefusesTextThatIsNotJsonWithTheParsersReason) {
  for (std::string text : {"{\"a\":1} x", "{\"a\":1,}", "{\"a\" 1}", "[1e999]", "\"\\ud800\"", ""}) {
    auto parsed = parse_json_limited(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_FALSE(parsed.error().too_deep) << text;
    EXPECT_TRUE(parsed.error().message.starts_with("[json.exception.")) << parsed.error().message;
  }
  EXPECT_EQ(parse_json_limited("{\"a\":1} x").error().message,
            "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing value - "
            "invalid literal; last read: '1} x'; expected end of input");
}

TEST(JsonTest, RefusesNestingPastTheBound) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_json_limited(nested(max_json_nesting)));
  auto deep = parse_json_limited(nested(max_json_nesting + 1));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().too_deep);
  // Objects count as levels too.
  std::string objects;
  for (int i = 0; i <= max_json_nesting; ++i) objects += "{\"a\":";
  objects += "1" + std::string(max_json_nesting + 1, '}');
  ASSERT_FALSE(parse_json_limited(objects));
  EXPECT_TRUE(parse_json_limited(objects).error().too_deep);
}

TEST(JsonTest, AVeryWideObjectIsReadInOnePass) {
  // A million distinct names, the first one repeated at the end. One pass
  // takes seconds at most; comparing each name with those before it takes
  // many minutes. The bound lies far from both.
  std::string text = "{";
  constexpr int names = 1'000'000;
  for (int i = 0; i < names; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += "\"k0\":1}";
  auto parsed = std::make_shared<std::promise<std::expected<json, JsonReadError>>>();
  auto result = parsed->get_future();
  // Left behind when too slow: the test fails without waiting for it.
  std::thread([parsed, text = std::move(text)] { parsed->set_value(parse_json_limited(text)); }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  auto value = result.get();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), std::size_t{names});
  EXPECT_EQ(value->begin().key(), "k0");
  EXPECT_EQ(value->front(), 1);
  EXPECT_EQ(std::prev(value->end()).key(), "k" + std::to_string(names - 1));
}

}  // namespace
}  // namespace quill
