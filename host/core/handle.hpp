#pragma once
// RAII for C handles and GObjects: every GLib/GTK/WebKit object the host owns
// lives in one of these, never behind a bare unref in logic.
#include <glib-object.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quill {

// One owned value of a C API, freed with `Free`; `Empty` is the value that
// owns nothing (null for pointers, -1 for file descriptors).
template <class T, auto Free, T Empty = T{}>
class handle {
 public:
  handle() = default;
  explicit handle(T value) : value_(value) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  handle& operator=(handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Empty));
    return *this;
  }
  ~handle() { reset(); }

  void reset(T value = Empty) {
    if (value_ != Empty) Free(value_);
    value_ = value;
  }
  T get() const { return value_; }
  T release() { return std::exchange(value_, Empty); }
  // For out-parameters such as GError**.
  T* out() {
    reset();
    return &value_;
  }
  explicit operator bool() const { return value_ != Empty; }
  T operator->() const { return value_; }

 private:
  T value_ = Empty;
};

template <class T, auto Ref, auto Unref>
class ref_ptr {
 public:
  ref_ptr() = default;
  // Takes over a reference the caller already owns.
  static ref_ptr adopt(T* value) {
    ref_ptr p;
    p.value_ = value;
    return p;
  }
  // Adds a reference of its own.
  static ref_ptr ref(T* value) {
    ref_ptr p;
    p.value_ = value ? static_cast<T*>(Ref(value)) : nullptr;
    return p;
  }
  ref_ptr(const ref_ptr& other) : value_(other.value_ ? static_cast<T*>(Ref(other.value_)) : nullptr) {}
  ref_ptr& operator=(const ref_ptr& other) {
    if (this != &other) *this = ref_ptr(other);
    return *this;
  }
  ref_ptr(ref_ptr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ref_ptr& operator=(ref_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ~ref_ptr() { reset(); }

  void reset() {
    if (value_) Unref(value_);
    value_ = nullptr;
  }
  T* get() const { return value_; }
  T* release() { return std::exchange(value_, nullptr); }
  explicit operator bool() const { return value_ != nullptr; }
  T* operator->() const { return value_; }

 private:
  T* value_ = nullptr;
};

template <class T>
using g_object_ptr = ref_ptr<T, g_object_ref, g_object_unref>;

// A new object that may still be floating (a widget, a GtkMenu): the floating
// reference becomes ours; an object that is not floating gets one of ours.
template <class T>
g_object_ptr<T> ref_sink(T* object) {
  return g_object_ptr<T>::adopt(static_cast<T*>(g_object_ref_sink(object)));
}

using g_error_ptr = handle<GError*, g_error_free>;
using g_char_ptr = handle<gchar*, g_free>;
using g_bytes_ptr = handle<GBytes*, g_bytes_unref>;
using g_hash_table_ptr = handle<GHashTable*, g_hash_table_unref>;
using g_uri_ptr = handle<GUri*, g_uri_unref>;
using g_variant_ptr = handle<GVariant*, g_variant_unref>;

namespace detail {
template <auto FreeElement>
void free_list(GList* list) {
  if constexpr (std::is_null_pointer_v<decltype(FreeElement)>)
    g_list_free(list);
  else
    g_list_free_full(list, FreeElement);
}
template <auto FreeElement>
void free_slist(GSList* list) {
  if constexpr (std::is_null_pointer_v<decltype(FreeElement)>)
    g_slist_free(list);
  else
    g_slist_free_full(list, FreeElement);
}
}  // namespace detail

// A list and what its elements own: `FreeElement` frees each one
// (g_object_unref, g_free); none for a list of borrowed pointers.
template <auto FreeElement = nullptr>
using g_list_ptr = handle<GList*, detail::free_list<FreeElement>>;
template <auto FreeElement = nullptr>
using g_slist_ptr = handle<GSList*, detail::free_slist<FreeElement>>;

// The text of a failed call's error; `otherwise` when it gave none.
inline std::string error_text(const GError* error, std::string_view otherwise = "unknown error") {
  return error ? std::string(error->message) : std::string(otherwise);
}
inline std::string error_text(const g_error_ptr& error, std::string_view otherwise = "unknown error") {
  return error_text(error.get(), otherwise);
}

}  // namespace quill
