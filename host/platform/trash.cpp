/*
 * Wraps the path in a GIO file, asks GIO to trash it, and turns a refusal into the failure text,
 * with a fallback when GIO gives none.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

#include "core/handle.hpp"

namespace quill::platform {

std::expected<void, std::string> move_item_to_bin(const std::string& path) {
  auto file = g_object_ptr<GFile>::adopt(g_file_new_for_path(path.c_str()));
  g_error_ptr error;
  if (g_file_trash(file.get(), nullptr, error.out())) return {};
  return std::unexpected(error_text(error, "the Bin refused the item"));
}

}  // namespace quill::platform
