#pragma once
// The short-lived thread with an 8 MiB stack that makes the application
// context while the main thread waits.
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/context.hpp"

namespace quill::startup {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
inline constexpr const char* context_thread_name = "quill-context";
inline constexpr std::string_view thread_failure_line = "unable to create thread with 8MiB stack";
inline constexpr std::string_view context_failure_line = "failed to create the generated application context";

using ContextBuilder = std::function<std::expected<config::AppContext, std::string>()>;
using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs `build` on the context thread and waits for it. The error is the line
// start-up writes before ending with status 101: the thread failure with the
// system's error, or the fixed context failure line.
std::expected<config::AppContext, std::string> create_context(const ContextBuilder& build,
                                                              ThreadCreate create = ::pthread_create);

}  // namespace quill::startup
