#include "startup/bundle_migration.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "platform/path_components.hpp"

namespace quill::startup {

std::optional<BundleRename> former_bundle(std::string_view executable) {
  auto parts = platform::path_components(executable);
  // The bundle folder is what is left after removing three components; it must end in a name.
  if (parts.size() < 4) return std::nullopt;
  std::string_view name = parts[parts.size() - 4];
  if (name == ".." || !valid_utf8(name)) return std::nullopt;
  if (std::ranges::find(former_bundle_names, name) == std::end(former_bundle_names)) return std::nullopt;
  // `name` views `executable`, so its place there bounds the bundle folder.
  const auto begin = static_cast<std::size_t>(name.data() - executable.data());
  BundleRename out;
  out.bundle = std::string(executable.substr(0, begin + name.size()));
  out.renamed = std::string(executable.substr(0, begin));
  out.renamed += product_bundle_name;
  return out;
}

void migrate_bundle_name(BundleSystem& system) {
  auto executable = system.executable_path();
  if (!executable) return;
  auto rename = former_bundle(*executable);
  if (!rename) return;
  // Anything already there (a folder, a file, a link that resolves) keeps the old name.
  if (system.exists(rename->renamed)) return;
  if (!system.rename(rename->bundle, rename->renamed)) return;

  std::string program = rename->renamed + "/Contents/MacOS/";
  program += platform::path_components(*executable).back();
  // A failed start leaves this process running from the renamed bundle.
  if (system.start_detached(program)) system.exit(0);
}

}  // namespace quill::startup
