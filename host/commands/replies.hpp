#pragma once
// How a native command's result becomes the bridge's reply.
#include <expected>
#include <optional>
#include <string>

#include "core/responder.hpp"

namespace quill::commands {

// Nothing on success, or a failure message.
using EmptyResult = std::expected<void, std::string>;
// An optional text on success, or a failure message.
using TextResult = std::expected<std::optional<std::string>, std::string>;

// `null`, or the text as one JSON string.
json optional_text(const std::optional<std::string>& text);

// Success replies `null`; failure replies the message.
Reply reply(const EmptyResult& result);

// Success replies optional_text of the text; failure as above.
Reply reply(const TextResult& result);

}  // namespace quill::commands
