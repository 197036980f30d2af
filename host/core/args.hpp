#pragma once
// Reading a call's arguments, with the bridge's own argument error:
// "invalid args `<key>` for command `<name>`: <reason>".
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/call.hpp"

namespace quill {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// A required string argument, received unchanged.
std::expected<std::string, std::string> string_arg(const Call& call, std::string_view key);

// A value converted by the JSON reader; its type error is the reason. The
// reader would take 1.7 as 1 and -1 as 4294967295: an integer type takes only
// whole numbers in its range.
template <class T>
std::expected<T, std::string> convert(const json& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    bool fits = value.is_number_unsigned()  ? std::in_range<T>(value.template get<std::uint64_t>())
                : value.is_number_integer() ? std::in_range<T>(value.template get<std::int64_t>())
                                            : false;
    if (!fits)
      return std::unexpected("expected a whole number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
                             std::to_string(std::numeric_limits<T>::max()) + ", found " + value.dump());
    return static_cast<T>(value.is_number_unsigned() ? value.template get<std::uint64_t>()
                                                     : value.template get<std::int64_t>());
  } else {
    try {
      return value.template get<T>();
    } catch (const json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
}

// Any required argument converted by `convert`.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (!call.args.is_object() || it == call.args.end())
    return std::unexpected(
        argument_error(call.command, key, "command " + call.command + " missing required key " + std::string(key)));
  auto value = convert<T>(*it);
  if (!value) return std::unexpected(argument_error(call.command, key, value.error()));
  return value;
}

// An optional argument: absent or null gives nullopt; another type is an error.
template <class T>
std::expected<std::optional<T>, std::string> optional_arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (!call.args.is_object() || it == call.args.end() || it->is_null()) return std::optional<T>{};
  auto value = convert<T>(*it);
  if (!value) return std::unexpected(argument_error(call.command, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// A member of an object argument named "options": absent or null gives
// nullopt; another type is an error about `options` naming the member.
template <class T>
std::expected<std::optional<T>, std::string> option_field(const Call& call, const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<T>{};
  auto value = convert<T>(*it);
  if (!value)
    return std::unexpected(argument_error(call.command, "options", "`" + std::string(key) + "`: " + value.error()));
  return std::optional<T>(std::move(*value));
}

// An argument as sent, or null when absent (or when the arguments are no object).
inline json raw_arg(const Call& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  return call.args.is_object() && it != call.args.end() ? *it : json();
}

// A channel argument ("__CHANNEL__:<id>").
std::expected<std::shared_ptr<Channel>, std::string> channel_arg(const Call& call, std::string_view key);

}  // namespace quill
