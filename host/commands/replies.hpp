#pragma once
// The three ways a native command's result becomes the bridge's reply.
#include <expected>
#include <optional>
#include <string>

#include "core/responder.hpp"

namespace quill::commands {

// Nothing on success, or a failure message.
using EmptyResult = std::expected<void, std::string>;
// An optional text on success, or a failure message.
using TextResult = std::expected<std::optional<std::string>, std::string>;

// `null`, or the text as one JSON string (standard escapes, other characters as UTF-8).
std::string optional_text_json(const std::optional<std::string>& text);

// Success replies `null`; failure replies the message as a JSON string.
void empty_result_answer(Responder& responder, const EmptyResult& result);

// Success replies optional_text_json of the text; failure as above.
void text_result_answer(Responder& responder, const TextResult& result);

}  // namespace quill::commands
