// What one web view may hold is bounded by kind (a count of open files, a
// weight of image pixels) and by a count of every kind together.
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
  ASSERT_TRUE(table.add(std::make_shared<Other>()));
  EXPECT_TRUE(table.add_within(std::make_shared<Heavy>(40), 100, weight));  // exactly the bound
  EXPECT_FALSE(table.add_within(std::make_shared<Heavy>(1), 100, weight));
  EXPECT_FALSE(table.add_within(std::make_shared<Heavy>(0), 2));  // two held, counted
  EXPECT_TRUE(table.add_within(std::make_shared<Other>(), 2));    // one held
  ASSERT_TRUE(table.close(*first));
  EXPECT_TRUE(table.add_within(std::make_shared<Heavy>(60), 100, weight));
  EXPECT_EQ(table.size(), 4u);
}

TEST(ResourceBounds, AWebViewHoldsABoundedNumberOfResources) {
  ResourceTable table;
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < ResourceTable::max_resources; ++i) {
    auto rid = table.add(std::make_shared<Other>());
    ASSERT_TRUE(rid) << i;
    last = *rid;
  }
  EXPECT_EQ(table.add(std::make_shared<Other>()),
            std::unexpected(std::string("a web view can't hold more than 16384 resources")));
  EXPECT_FALSE(table.add_within(std::make_shared<Heavy>(1), 100));
  // A message of the host's on its way to the page is never lost.
  auto message = table.add_message(std::make_shared<Other>());
  EXPECT_EQ(table.size(), ResourceTable::max_resources + 1);
  ASSERT_TRUE(table.close(message));
  ASSERT_TRUE(table.close(last));
  EXPECT_TRUE(table.add(std::make_shared<Other>()));
}

}  // namespace
}  // namespace quill
