#include "startup/bundle_migration.hpp"

#include <algorithm>

#include "platform/path_components.hpp"

namespace quill::startup {
namespace {

bool valid_utf8(std::string_view text) {
  auto s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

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
