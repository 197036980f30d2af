#include "commands/replies.hpp"

#include "core/json.hpp"

namespace quill::commands {

std::string optional_text_json(const std::optional<std::string>& text) {
  if (!text) return "null";
  // Texts reaching here are checked UTF-8; replace keeps a stray byte from throwing.
  return json(*text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void empty_result_answer(Responder& responder, const EmptyResult& result) {
  if (result)
    responder.resolve_json("null");
  else
    responder.reject(result.error());
}

void text_result_answer(Responder& responder, const TextResult& result) {
  if (result)
    responder.resolve_json(optional_text_json(*result));
  else
    responder.reject(result.error());
}

}  // namespace quill::commands
