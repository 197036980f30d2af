#include "core/responder.hpp"

namespace quill {

void Responder::resolve_json(std::string json_text) {
  if (claim()) deliver(Kind::json, std::move(json_text));
}

void Responder::resolve(const json& value) {
  std::string text;
  try {
    text = value.dump();
  } catch (const json::type_error&) {
    return reject("the answer is not valid UTF-8 text");
  }
  resolve_json(std::move(text));
}

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes) {
  // One block copy; built from the byte iterators the copy went byte by byte.
  if (claim()) deliver(Kind::bytes, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Responder::reject_json(std::string json_value_text) {
  if (claim()) deliver(Kind::failure, std::move(json_value_text));
}

void Responder::reject(std::string_view message) {
  reject_json(json(std::string(message)).dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace quill
