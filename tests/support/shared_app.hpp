#pragma once
// A test suite whose cases share one application: the window and its page take
// seconds to start. Suites that need services or a command handler set
// `harness` in their own SetUpTestSuite.
#include <gtest/gtest.h>

#include "support/app_harness.hpp"

namespace quill::test {

class SharedAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harness = new AppHarness(); }
  static void TearDownTestSuite() {
    delete harness;
    harness = nullptr;
  }
  static inline AppHarness* harness = nullptr;
};

}  // namespace quill::test
