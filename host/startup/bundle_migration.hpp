#pragma once
// A bundle that still bears a former product name takes "Quillory.app" and is
// started again from there; the old process then ends with status 0.
#include <optional>
#include <string>
#include <string_view>

#include "startup/bundle_system.hpp"

namespace quill::startup {

inline constexpr std::string_view former_bundle_names[] = {"Creasemark.app", "Ravelin Cutting Room.app"};
inline constexpr std::string_view product_bundle_name = "Quillory.app";

struct BundleRename {
  std::string bundle;   // the bundle folder, three levels above the executable
  std::string renamed;  // the same folder named "Quillory.app"
};

// The rename a former bundle name asks for, judged from the executable's path
// alone; none when the path names no former bundle.
std::optional<BundleRename> former_bundle(std::string_view executable);

// Returns when start-up is to go on; every failure is silent. Ends the
// process through `system.exit(0)` once the renamed bundle has started
// (with no arguments, as a fresh launch of the bundle).
void migrate_bundle_name(BundleSystem& system);

}  // namespace quill::startup
