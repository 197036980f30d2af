#pragma once
// A small pool of worker threads for work that must not hold the main loop
// (secret store, file access). Network transfers and installs never run here:
// they have threads of their own. Results go back with post_to_main.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/responder.hpp"

namespace quill {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, created on first use.
  static TaskRuntime& shared();

  // Starts `task` on a worker; does not wait for it. A task that throws is
  // dropped with what it holds; work that answers a call goes through
  // answer_on_worker, so its call hears what was thrown.
  void spawn(std::move_only_function<void()> task);

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::jthread> workers_;
};

// Runs `work` on a worker of `runtime` and answers the call there with the
// Reply it gives, through answer_from's boundary.
template <class Work>
void answer_on(TaskRuntime& runtime, std::shared_ptr<Responder> responder, Work work) {
  runtime.spawn(
      [responder = std::move(responder), work = std::move(work)]() mutable { answer_from(*responder, work); });
}

// answer_on the shared runtime.
template <class Work>
void answer_on_worker(std::shared_ptr<Responder> responder, Work work) {
  answer_on(TaskRuntime::shared(), std::move(responder), std::move(work));
}

}  // namespace quill
