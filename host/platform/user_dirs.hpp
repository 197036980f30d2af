#pragma once
// The XDG folders the desktop names for a user, read afresh on every call
// (GLib caches its answers per process; tests change HOME between calls).
#include <optional>
#include <string>

namespace quill::platform {

enum class UserDir { desktop, download, templates, public_share, music, pictures, videos };

// The folder named in user-dirs.dirs ($XDG_CONFIG_HOME or <home>/.config),
// else <home>/<Name> (Desktop, Downloads, Templates, Public, Music, Pictures, Videos).
std::optional<std::string> user_dir(UserDir which);
// $XDG_RUNTIME_DIR when set to an absolute path.
std::optional<std::string> runtime_folder();
// The user's own fonts: $XDG_DATA_HOME/fonts, else <home>/.local/share/fonts.
std::optional<std::string> font_folder();

}  // namespace quill::platform
