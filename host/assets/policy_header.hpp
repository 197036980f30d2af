#pragma once
// The "Content-Security-Policy" of an HTML answer: the release policy with the
// page's hash sources added to script-src and style-src.
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace quill::assets {

// Directives keep the policy's order; one the policy lacks is added at the end.
std::string policy_header(std::string_view release_policy, std::span<const HashSource> sources);

}  // namespace quill::assets
