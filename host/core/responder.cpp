/*
 * Turns a Reply into a single delivery of kind value, bytes or failure; claim() lets only the
 * first answer through.
 */
#include "core/responder.hpp"

namespace quill {

void Responder::answer(Reply reply) {
  if (!reply) return fail(reply.error());
  if (reply->is_binary()) {
    // One block copy; built from the byte iterators the copy went byte by byte.
    const auto& bytes = reply->get_binary();
    if (claim()) deliver(Kind::bytes, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return;
  }
  std::string text;
  try {
    // dump throws type_error on invalid UTF-8 under its default strict handler; the call then
    // fails instead of being answered.
    text = reply->dump();
  } catch (const json::type_error&) {
    return fail("the answer is not valid UTF-8 text");
  }
  resolve_json(std::move(text));
}

void Responder::resolve_json(std::string json_text) {
  if (claim()) deliver(Kind::value, std::move(json_text));
}

void Responder::fail(const std::string& message) {
  // The message is written with replace, so invalid UTF-8 in it can't throw here again.
  if (claim()) deliver(Kind::failure, json(message).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string failure_message(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("the command failed: ") + e.what();
  } catch (...) {
    return "the command failed";
  }
}

}  // namespace quill
