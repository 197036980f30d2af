#pragma once
// A channel that keeps what was sent.
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/channel.hpp"

namespace quill::test {

class RecordingChannel : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(const json& message) override {
    std::lock_guard lock(mutex_);
    messages.push_back(message);
  }
  // Kept among the messages as JSON binary values.
  void send_bytes(std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    messages.push_back(json::binary(std::move(bytes)));
  }
  // What was sent so far, while a worker may still be sending.
  std::vector<json> snapshot() const {
    std::lock_guard lock(mutex_);
    return messages;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages.clear();
  }
  // Read it directly once the sender is done.
  std::vector<json> messages;

 private:
  mutable std::mutex mutex_;
};

}  // namespace quill::test
