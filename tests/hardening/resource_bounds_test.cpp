// What one web view may hold is bounded by kind: a count of open files, a
// weight of image pixels. Other kinds don't count against a bound.
#include <gtest/gtest.h>

#include "core/resource_table.hpp"

namespace quill {
namespace {

struct Heavy final : Resource {
  explicit Heavy(std::size_t w) : weight(w) {}
  std::size_t weight;
};
struct Other final : Resource {};

TEST(ResourceBounds, KindsAreBoundedByCountOrWeight) {
  ResourceTable table;
  auto weight = [](const Heavy& h) { return h.weight; };
  auto first = table.add_within(std::make_shared<Heavy>(60), 100, weight);
  ASSERT_TRUE(first);
  table.add(std::make_shared<Other>());
  EXPECT_TRUE(table.add_within(std::make_shared<Heavy>(40), 100, weight));  // exactly the bound
  EXPECT_FALSE(table.add_within(std::make_shared<Heavy>(1), 100, weight));
  EXPECT_FALSE(table.add_within(std::make_shared<Heavy>(0), 2));  // two held, counted
  EXPECT_TRUE(table.add_within(std::make_shared<Other>(), 2));    // one held
  ASSERT_TRUE(table.close(*first));
  EXPECT_TRUE(table.add_within(std::make_shared<Heavy>(60), 100, weight));
  EXPECT_EQ(table.size(), 4u);
}

}  // namespace
}  // namespace quill
