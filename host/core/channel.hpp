#pragma once
// Host-to-page messages on a channel the page passed as "__CHANNEL__:<id>".
// Messages reach the page's function in the order they were sent.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/json.hpp"

namespace quill {

class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint32_t id() const = 0;
  // Safe from any thread.
  virtual void send(const json& message) = 0;
  // `send`, then `delivered` on the main loop once the message has been
  // handed to the page (at once where nothing stands between). Lets a
  // producer that runs faster than the main loop merge its messages instead
  // of queueing them. Safe from any thread.
  virtual void send_then(const json& message, std::move_only_function<void()> delivered) {
    send(message);
    delivered();
  }
  // Raw bytes; the page's function receives a Uint8Array. Safe from any thread.
  virtual void send_bytes(std::vector<std::uint8_t> bytes) = 0;
};

}  // namespace quill
