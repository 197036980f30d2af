#pragma once
// The "resources" service: releases a handle the page holds in its web view's
// resource table (an open file, a downloaded update, an image).
//
//   close { rid: number }  -> null; fails with "invalid resource id <rid>"
#include "shell/service.hpp"

namespace quill::services {

class ResourcesService final : public Service {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(Call& call) override;
};

}  // namespace quill::services
