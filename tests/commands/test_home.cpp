/*
 * Gives the whole test program one HOME. A global gtest environment makes a unique folder under
 * the build tree, sets HOME to its canonical path and unsets XDG_DATA_HOME before any test runs,
 * then deletes the folder after all tests.
 */
#include "test_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

namespace quill::test {
namespace {

std::filesystem::path home;

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(QUILL_BINARY_DIR "/test-homes");
    std::string pattern = QUILL_BINARY_DIR "/test-homes/commands-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home = std::filesystem::canonical(pattern);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

// This runs at static initialization, so the environment is registered before the tests start.
const bool registered = (::testing::AddGlobalTestEnvironment(new HomeEnvironment), true);

}  // namespace

const std::filesystem::path& test_home() { return home; }

void clear_test_home() {
  for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
}

}  // namespace quill::test
