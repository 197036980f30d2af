#pragma once
// Reading a call's arguments, with the bridge's own argument error:
// "invalid args `<key>` for command `<name>`: <reason>".
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace quill {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// A required string argument, received unchanged.
std::expected<std::string, std::string> string_arg(const Call& call, std::string_view key);

// Any required argument converted by the JSON reader; its type error is the reason.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (!call.args.is_object() || it == call.args.end())
    return std::unexpected(argument_error(call.command, key,
                                          "command " + call.command + " missing required key " + std::string(key)));
  try {
    return it->template get<T>();
  } catch (const json::exception& e) {
    return std::unexpected(argument_error(call.command, key, e.what()));
  }
}

// An optional argument: absent or null gives nullopt; another type is an error.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (!call.args.is_object() || it == call.args.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const json::exception& e) {
    return std::unexpected(argument_error(call.command, key, e.what()));
  }
}

// A member of an object argument named "options": absent or null gives
// nullopt; another type is an error about `options` naming the member.
template <class T>
std::expected<std::optional<T>, std::string> option_field(const Call& call, const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const json::exception& e) {
    return std::unexpected(argument_error(call.command, "options", "`" + std::string(key) + "`: " + e.what()));
  }
}

// An argument as sent, or null when absent (or when the arguments are no object).
inline json raw_arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  return call.args.is_object() && it != call.args.end() ? *it : json();
}

// A channel argument ("__CHANNEL__:<id>").
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Call& call, std::string_view key);

}  // namespace quill
