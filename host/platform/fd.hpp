/*
 * Owns one descriptor: it moves the descriptor on move and closes it in reset and the destructor.
 * -1 means empty, and move-assignment closes the held descriptor before taking the other's.
 */
#pragma once
// An owned file descriptor, closed when it goes.
#include <unistd.h>

#include <utility>

namespace quill::platform {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace quill::platform
