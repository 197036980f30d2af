#pragma once
// A small pool of worker threads for work that must not hold the main loop
// (secret store, network, installs). Results go back with post_to_main.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill {

// The error text of a command or task that threw.
std::string failure_message(std::exception_ptr failure);

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, created on first use.
  static TaskRuntime& shared();

  // Starts `task` on a worker; does not wait for it. A task that throws is
  // dropped with what it holds, so a responder it took answers its call.
  void spawn(std::move_only_function<void()> task);

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace quill
