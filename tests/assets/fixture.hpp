#pragma once
// What the tests compare the fixture table with: the fixture folder on disk.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/serve.hpp"

namespace quill::test {

// Asset key -> file bytes, for every file of tests/fixtures/frontend.
const std::map<std::string, std::string>& fixture_files();

// "'sha256-<base64>'" of `bytes`, computed here independently of the packer.
std::string sha256_source(std::string_view bytes);

std::string body_text(const assets::PageAnswer& answer);
std::optional<std::string> header(const assets::PageAnswer& answer, std::string_view name);

// A policy as directive name -> sources, for order-free comparison.
std::map<std::string, std::vector<std::string>> parse_policy(std::string_view policy);

}  // namespace quill::test
