#pragma once
// The user's folders as the host names them. Read afresh on every call:
// HOME may change between calls (tests do that), and GLib caches its own.
// The scopes don't ask here per call: they keep the roots settled at start.
#include <optional>
#include <string>

namespace quill::platform {

// HOME when set and not empty, else the account entry's home; none when both are empty.
std::optional<std::string> home_folder();
// <home>/Documents
std::optional<std::string> documents_folder();
// <home>/Library/Application Support
std::optional<std::string> data_folder();
// Where removable and network volumes are mounted.
std::string volumes_root();
// The system's temporary folder (TMPDIR, else /tmp).
std::string temp_folder();

}  // namespace quill::platform
