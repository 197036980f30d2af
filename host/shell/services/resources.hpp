#pragma once
// The "resources" service: releases a handle the page holds in its web view's
// resource table (an open file, a downloaded update, an image).
//
//   close { rid: number }  -> null; fails with "invalid resource id <rid>"
#include <cstdint>
#include <expected>
#include <string>

#include "shell/service.hpp"

namespace quill::services {

// The `rid` argument: a whole number that a handle can have.
std::expected<std::uint32_t, std::string> rid_arg(const Call& call);

class ResourcesService final : public Service {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Call& call) override;
};

}  // namespace quill::services
