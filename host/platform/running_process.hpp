#pragma once
// What the system says about the running process.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quill::platform {

// The running executable's path as the system reported it on the first call.
// Asked early at start-up: an installed update moves the file away later, and
// the system then reports its new place.
std::expected<std::filesystem::path, std::string> running_executable();
// The bundle holding `executable` (<bundle>/Contents/MacOS/<name>). A program
// that does not lie in such a folder (a development run) has none.
std::expected<std::filesystem::path, std::string> bundle_of(const std::filesystem::path& executable);
// The process's command-line arguments, the program name first.
std::vector<std::string> process_arguments();

}  // namespace quill::platform
