/*
 * Runs spawned tasks on a fixed set of jthreads, which take them from one mutex-guarded queue in
 * first-in order.
 */
#include "core/task_runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quill {

TaskRuntime::TaskRuntime(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
}

TaskRuntime::~TaskRuntime() {
  for (auto& w : workers_) w.request_stop();
  ready_.notify_all();
}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: tasks may still be running while the process exits.
  static auto* runtime = new TaskRuntime(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *runtime;
}

void TaskRuntime::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskRuntime::work(std::stop_token stop) {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // After a stop request the wait still gives true while tasks are queued, so workers drain
      // the queue before they return.
      if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      auto message = failure_message(std::current_exception());
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }
}

}  // namespace quill
