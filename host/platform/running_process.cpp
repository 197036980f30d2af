/*
 * Reports facts about the running process from /proc: the executable's path, read once and then
 * kept; the bundle folder, found from that path's shape alone; and the command-line arguments,
 * split on NUL bytes.
 */
#include "platform/running_process.hpp"

#include <fstream>
#include <iterator>

namespace quill::platform {

std::expected<std::filesystem::path, std::string> running_executable() {
  // A static local is initialised only once, even with threads. A failure is kept as well, so
  // every later call gives the same error.
  static const auto first = []() -> std::expected<std::filesystem::path, std::string> {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return path;
  }();
  return first;
}

std::expected<std::filesystem::path, std::string> bundle_of(const std::filesystem::path& executable) {
  // For "/a/X.app/Contents/MacOS/x", macos is "/a/X.app/Contents/MacOS" and contents is
  // "/a/X.app/Contents", so the result is "/a/X.app".
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  // The bundle folder must have a name of its own: "/Contents/MacOS/x" leaves "/", whose filename
  // is empty, so it is refused.
  if (!executable.is_absolute() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      contents.parent_path().filename().empty())
    return std::unexpected(std::string("the running program is not inside an application bundle"));
  return contents.parent_path();
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be opened reads as an empty string, which gives no arguments.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // The last argument ends in a NUL, so the loop stops at size with no empty argument after it. An
  // empty argument between two NULs is kept as "".
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace quill::platform
