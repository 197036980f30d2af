#pragma once
// A channel that keeps what was sent.
#include <cstdint>
#include <vector>

#include "core/channel.hpp"

namespace quill::test {

class RecordingChannel : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(const json& message) override { messages.push_back(message); }
  // Kept among the messages as JSON binary values.
  void send_bytes(std::vector<std::uint8_t> bytes) override { messages.push_back(json::binary(std::move(bytes))); }
  std::vector<json> messages;
};

}  // namespace quill::test
