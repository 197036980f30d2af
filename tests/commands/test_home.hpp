#pragma once
// One home folder for the whole test program, on a normal disk folder under
// the build tree: GLib reads HOME once per process, and the Bin refuses
// items on system-internal mounts.
#include <filesystem>
#include <string>

namespace quill::test {

const std::filesystem::path& test_home();
// Empties the home folder.
void clear_test_home();

}  // namespace quill::test
