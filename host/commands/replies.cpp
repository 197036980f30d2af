/*
 * Turns command results into replies: a failure passes its message through, and a success becomes
 * JSON null or a string.
 */
#include "commands/replies.hpp"

namespace quill::commands {

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

Reply reply(const EmptyResult& result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

Reply reply(const TextResult& result) {
  if (!result) return std::unexpected(result.error());
  return optional_text(*result);
}

}  // namespace quill::commands
