#pragma once
// One bound on the memory that update archives take in the whole process:
// archives being downloaded and archives kept for install count together.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace quill::update {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

  // The process's budget: 1 GiB for all update archives together.
  static const std::shared_ptr<MemoryBudget>& process() {
    static const auto budget = std::make_shared<MemoryBudget>(std::uint64_t{1} << 30);
    return budget;
  }

  std::uint64_t limit() const { return limit_; }
  std::uint64_t in_use() const { return used_.load(); }

  // Takes `bytes` when they fit under the limit.
  bool take(std::uint64_t bytes) {
    auto used = used_.load();
    do {
      if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void give(std::uint64_t bytes) { used_ -= bytes; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// Bytes held in a budget, given back when the holder goes.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  explicit MemoryReservation(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
  MemoryReservation(MemoryReservation&& other) noexcept
      : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}
  MemoryReservation& operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = std::move(other.budget_);
      held_ = std::exchange(other.held_, 0);
    }
    return *this;
  }
  ~MemoryReservation() { release(); }

  // Holds at least `bytes`; false (holding what it held) when the budget has no room.
  bool grow_to(std::uint64_t bytes) {
    if (bytes <= held_) return true;
    if (budget_ && !budget_->take(bytes - held_)) return false;
    held_ = bytes;
    return true;
  }
  void release() {
    if (budget_ && held_) budget_->give(held_);
    held_ = 0;
  }
  std::uint64_t held() const { return held_; }

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::uint64_t held_ = 0;
};

}  // namespace quill::update
