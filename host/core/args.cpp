/*
 * Builds the bridge's argument error text and reads string and channel arguments from a call.
 */
#include "core/args.hpp"

#include <charconv>

namespace quill {

// For example, ("move_to_trash", "path", "x") gives "invalid args `path` for command
// `move_to_trash`: x".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::expected<std::string, std::string> string_arg(const Call& call, std::string_view key) {
  return arg<std::string>(call, key);
}

std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Call& call, std::string_view key) {
  auto text = string_arg(call, key);
  if (!text) return std::unexpected(text.error());
  constexpr std::string_view prefix = "__CHANNEL__:";
  std::uint32_t id = 0;
  const char* first = text->data() + prefix.size();
  const char* last = text->data() + text->size();
  // The text needs the prefix, at least one digit and nothing after the number; "__CHANNEL__:12"
  // gives id 12, while "__CHANNEL__:" and "__CHANNEL__:12a" are refused, as is any id when the
  // call has no channel opener.
  if (!text->starts_with(prefix) || first == last || std::from_chars(first, last, id).ptr != last || !call.open_channel)
    return std::unexpected(argument_error(call.command, key, "invalid channel value `" + *text + "`"));
  auto channel = call.open_channel(id);
  // An id the opener no longer knows gives no channel and this error.
  if (!channel) return std::unexpected(argument_error(call.command, key, "the channel is gone"));
  return channel;
}

}  // namespace quill
