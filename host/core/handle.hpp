#pragma once
// RAII for C handles and GObjects: every GLib/GTK/WebKit object the host owns
// lives in one of these, never behind a bare unref in logic.
#include <glib-object.h>
#include <utility>

namespace quill {

template <class T, auto Free>
class handle {
 public:
  handle() = default;
  explicit handle(T value) : value_(value) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  handle(handle&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  handle& operator=(handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, T{}));
    return *this;
  }
  ~handle() { reset(); }

  void reset(T value = T{}) {
    if (value_) Free(value_);
    value_ = value;
  }
  T get() const { return value_; }
  T release() { return std::exchange(value_, T{}); }
  // For out-parameters such as GError**.
  T* out() {
    reset();
    return &value_;
  }
  explicit operator bool() const { return value_ != T{}; }
  T operator->() const { return value_; }

 private:
  T value_{};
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

using g_error_ptr = handle<GError*, g_error_free>;
using g_char_ptr = handle<gchar*, g_free>;
using g_bytes_ptr = handle<GBytes*, g_bytes_unref>;
template <class T>
using g_object_ptr = ref_ptr<T, g_object_ref, g_object_unref>;

}  // namespace quill
