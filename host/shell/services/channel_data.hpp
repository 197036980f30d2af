#pragma once
// The "__channel__" service: channel messages that are binary, or too large to
// travel inside a script, wait in the web view's resource table as payloads;
// the page script fetches each one and hands it to the channel's function in
// the order the messages were sent (one promise chain per channel).
//
//   fetch { id } -> the payload (Uint8Array, or the JSON value), once
#include <cstdint>
#include <string>
#include <vector>

#include "core/resource_table.hpp"
#include "shell/service.hpp"

namespace quill::services {

// JSON texts longer than this go through the store instead of the script.
inline constexpr std::size_t inline_message_limit = 64 * 1024;

class ChannelPayload final : public Resource {
 public:
  enum class Kind { bytes, json };
  ChannelPayload(Kind k, std::string text) : kind(k), body(std::move(text)) {}
  const Kind kind;
  const std::string body;
};

// Script that hands a channel message to the page: inline, or as a notice
// naming the stored payload.
std::string channel_message_script(std::uint32_t channel, const std::string& json_text);
std::string channel_payload_script(std::uint32_t channel, std::uint32_t payload);

class ChannelDataService final : public Service {
 public:
  std::string_view name() const override { return "__channel__"; }
  std::string page_script() const override;
  bool handle(Call& call) override;
};

}  // namespace quill::services
