#include "core/json.hpp"

#include <sodium.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace quill {
namespace {

using object_members = json::object_t::Container;

// Keyed, so a sender can't choose names that all land on one slot.
std::uint64_t key_hash(std::string_view key) {
  static const auto secret = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    std::random_device device;
    for (auto& byte : k) byte = static_cast<unsigned char>(device());
    return k;
  }();
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data());
  std::uint64_t h = 0;
  std::memcpy(&h, out.data(), sizeof h);
  return h;
}

// Where each name of one object under construction lies among its members.
// The ordered object itself finds a name by walking all its members; a few
// members are walked here too, more get a table.
class MemberIndex {
 public:
  // The member named `key`, or members.size() when there is none; a new
  // name must then be appended and added.
  std::size_t find(const object_members& members, std::string_view key) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == key) return i;
      return members.size();
    }
    for (std::size_t s = key_hash(key) & mask(); slots_[s] != 0; s = (s + 1) & mask())
      if (members[slots_[s] - 1].first == key) return slots_[s] - 1;
    return members.size();
  }

  // After members[index] was appended.
  void add(const object_members& members, std::size_t index) {
    if (members.size() <= walked_members) return;
    if (members.size() * 4 > slots_.size() * 3) {
      slots_.assign(std::bit_ceil(members.size() * 2), 0);
      for (std::size_t i = 0; i < members.size(); ++i) place(members, i);
      return;
    }
    place(members, index);
  }

 private:
  static constexpr std::size_t walked_members = 8;
  std::vector<std::size_t> slots_;  // member index + 1; 0 is free

  std::size_t mask() const { return slots_.size() - 1; }
  void place(const object_members& members, std::size_t index) {
    std::size_t s = key_hash(members[index].first) & mask();
    while (slots_[s] != 0) s = (s + 1) & mask();
    slots_[s] = index + 1;
  }
};

// Builds the value from the parser's events in one pass. A repeated name
// keeps its first place and takes the last value, as the library's own
// ordered parse does.
class Builder {
 public:
  json root;
  bool too_deep = false;
  std::string error;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v) != nullptr; }
  bool string(json::string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    auto& open = open_.back();
    auto& members = static_cast<object_members&>(open.value->get_ref<json::object_t&>());
    const std::size_t at = open.index.find(members, name);
    if (at == members.size()) {
      members.emplace_back(std::move(name), nullptr);
      open.index.add(members, at);
    }
    member_ = &members[at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error = e.what();
    return false;
  }

 private:
  struct Open {
    json* value;
    MemberIndex index;  // objects only
  };
  std::vector<Open> open_;
  json* member_ = nullptr;  // the slot the last key named

  // Pointers into the containers stay valid: a container grows only while
  // it is the innermost one open.
  json* put(json&& v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open_.back().value;
    if (parent.is_array()) {
      auto& items = parent.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  bool open(json&& container) {
    if (open_.size() >= static_cast<std::size_t>(max_json_nesting)) {
      too_deep = true;
      return false;
    }
    json* at = put(std::move(container));
    open_.push_back(Open{at, {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

std::expected<json, JsonReadError> parse_json_limited(std::string_view text) {
  Builder builder;
  if (!json::sax_parse(text, &builder)) {
    if (builder.too_deep) return std::unexpected(JsonReadError{.too_deep = true, .message = {}});
    return std::unexpected(JsonReadError{.too_deep = false, .message = std::move(builder.error)});
  }
  return std::move(builder.root);
}

}  // namespace quill
