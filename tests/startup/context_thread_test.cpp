// The context thread: its stack and name, the context handed back, and the
// lines for the two fatal failures.
#include "startup/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <stdexcept>

using quill::config::AppContext;
using quill::startup::create_context;

namespace {

// The builder records which thread runs it, that thread's stack size and its name. create_context
// must run it on a thread other than the caller's, with an 8 MiB stack and the name
// "quill-context", and hand back the context it returns.
TEST(ContextThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  char name[16] = {};
  pthread_t caller = pthread_self(), builder{};
  auto made = create_context([&]() -> std::expected<AppContext, std::string> {
    builder = pthread_self();
    pthread_attr_t attr;
    // If the attributes cannot be read, stack stays 0 and the size check fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    // The 16-byte buffer is the thread-name limit on Linux: 15 characters plus the terminator.
    pthread_getname_np(pthread_self(), name, sizeof name);
    AppContext context;
    context.config.product_name = "made on the thread";
    return context;
  });
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->config.product_name, "made on the thread");
  EXPECT_FALSE(pthread_equal(caller, builder));
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "quill-context");
}

// Both a returned error and a thrown exception become the same fixed message. The builder's own
// text is not passed on.
TEST(ContextThread, FailedCreationGivesTheFixedLine) {
  auto fails = []() -> std::expected<AppContext, std::string> {
    return std::unexpected("relative URL without a base");
  };
  auto throws = []() -> std::expected<AppContext, std::string> { throw std::runtime_error("bad pattern"); };
  for (const quill::startup::ContextBuilder& build :
       {quill::startup::ContextBuilder(fails), quill::startup::ContextBuilder(throws)}) {
    auto made = create_context(build);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), "failed to create the generated application context");
  }
}

// The injected creator returns EAGAIN without starting the routine. The error must carry the
// system message and its number, and the builder must never run.
TEST(ContextThread, ThreadThatCannotBeCreatedGivesTheSystemError) {
  bool built = false;
  auto made = create_context(
      [&]() -> std::expected<AppContext, std::string> {
        built = true;
        return AppContext{};
      },
      [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(built);
}

}  // namespace
