#pragma once
// A launcher that records what it was asked to open instead of opening it.
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/launcher.hpp"

namespace quill::test {

class RecordingLauncher final : public platform::Launcher {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override { return record("url " + url); }
  std::expected<void, std::string> open_path(const std::string& path) override { return record("path " + path); }
  std::expected<void, std::string> reveal(const std::string& path) override { return record("reveal " + path); }

  // What was opened since the last call, as "url …", "path …" or "reveal …".
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(launched_, {});
  }
  // When set, every request fails with this message.
  std::string failure;

 private:
  std::expected<void, std::string> record(std::string what) {
    std::lock_guard lock(mutex_);
    if (!failure.empty()) return std::unexpected(failure);
    launched_.push_back(std::move(what));
    return {};
  }
  std::mutex mutex_;
  std::vector<std::string> launched_;
};

}  // namespace quill::test
