#pragma once
// Semantic versions: major.minor.patch, optional pre-release and build parts.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quill::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // Strict parse of "1.2.3[-pre][+build]" (no leading "v").
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;

  // Precedence: numbers, then pre-release (none ranks above any), then build metadata.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace quill::update
