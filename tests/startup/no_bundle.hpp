#pragma once
// Start-up as if from an ordinary bundle: the migration finds no executable
// path, and nothing is renamed, started or ended.
#include <optional>
#include <string>

#include "startup/bundle_system.hpp"

namespace quill::test {

struct NoBundle : startup::BundleSystem {
  std::optional<std::string> executable_path() override { return std::nullopt; }
  bool exists(const std::string&) override { return false; }
  bool rename(const std::string&, const std::string&) override { return false; }
  bool start_detached(const std::string&) override { return false; }
  void exit(int) override {}
};

}  // namespace quill::test
