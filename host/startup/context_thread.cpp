/*
 * Runs the context builder on a joined pthread with a set stack size. The result comes back
 * through a Job on the caller's stack, so the caller blocks until the build ends.
 */
#include "startup/context_thread.hpp"

#include <cstring>
#include <optional>

namespace quill::startup {
namespace {

struct Job {
  const ContextBuilder* build;
  std::optional<config::AppContext> context;
};

void* context_main(void* raw) {
  auto* job = static_cast<Job*>(raw);
  pthread_setname_np(pthread_self(), context_thread_name);
  // Nothing may escape the thread: any failure counts as a failed creation.
  try {
    // A builder that returns an error and one that throws both leave `context` empty, so the
    // builder's own error text never reaches the caller.
    if (auto made = (*job->build)()) job->context.emplace(std::move(*made));
  } catch (...) {
  }
  return nullptr;
}

std::string thread_failure(int error) {
  std::string line(thread_failure_line);
  line += ": ";
  line += std::strerror(error);
  line += " (os error " + std::to_string(error) + ")";
  return line;
}

}  // namespace

std::expected<config::AppContext, std::string> create_context(const ContextBuilder& build, ThreadCreate create) {
  Job job{&build, std::nullopt};
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return std::unexpected(thread_failure(e));
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, context_stack_size);
  if (!e) e = create(&thread, &attr, context_main, &job);
  // The attributes are released on both the failure path and the success path.
  pthread_attr_destroy(&attr);
  if (e) return std::unexpected(thread_failure(e));
  // `job` lives on this stack, so the join must come before any return.
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(std::string(context_failure_line));
  return std::move(*job.context);
}

}  // namespace quill::startup
