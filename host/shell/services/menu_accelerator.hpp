#pragma once
// Menu accelerators as the page writes them ("CmdOrCtrl+Shift+S", "Alt+F4",
// "F11", "Ctrl+Plus"), turned into a GTK key and modifier mask. CmdOrCtrl is
// Control here; Cmd/Command/Super/Meta are the Super key.
#include <gdk/gdk.h>

#include <expected>
#include <string>
#include <string_view>

namespace quill::services {

struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  bool operator==(const Accelerator&) const = default;
};

// Fails with "invalid accelerator `<text>`: <reason>".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace quill::services
