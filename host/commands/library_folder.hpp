#pragma once
// The person's library folder: named by library.json, else <home>/Documents/Quillory.
#include <expected>
#include <string>

namespace quill::commands {

// Worked out afresh on every call. The only failure is "unknown path" (no home folder).
std::expected<std::string, std::string> resolve_library_folder();

}  // namespace quill::commands
