/*
 * Checks one file and then moves it to the Bin for the move_to_trash command. move_to_trash
 * resolves both the given path and the library folder with realpath, so links and ".." are
 * compared in their final form. It then requires the file to lie inside the folder component by
 * component, to carry one of three pattern extensions and to be a regular file. Only after all
 * checks pass does it call the platform's move, and each failure becomes a one-line message.
 */
#include "commands/move_to_trash.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>

#include "commands/library_folder.hpp"
#include "core/utf8.hpp"
#include "platform/trash.hpp"

namespace quill::commands {
namespace {

// Replaces CR and LF with spaces so system texts and paths can't split a message across lines.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// realpath(3); the failure is the system's text for its error number.
std::expected<std::string, std::string> real_path(const std::string& path) {
  // c_str() would end the path at an embedded NUL and resolve a shorter path, so such input is
  // refused with the EINVAL text.
  if (path.find('\0') != std::string::npos) return std::unexpected(one_line(std::strerror(EINVAL)));
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(one_line(std::strerror(errno)));
  return std::string(resolved.get());
}

// Component by component, so "/a/Quillory old" is not inside "/a/Quillory".
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  // Every folder component must equal the file's component in the same place; the folder itself
  // passes too, and the regular-file check refuses it later.
  for (auto part = folder.begin(); part != folder.end(); ++part, ++f) {
    if (f == file.end() || *f != *part) return false;
  }
  return true;
}

bool pattern_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // A name with no dot, or whose only dot is the first character as in ".quillory", has no
  // extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  auto extension = std::string(name.substr(dot + 1));
  if (!valid_utf8(extension)) return false;
  // Lowercases ASCII only: "Dress.QUILLORY" gives "quillory" and matches.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 3> known{"quillory", "creasemark", "tamsel"};
  for (auto k : known)
    if (extension == k) return true;
  return false;
}

bool regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string trash_error_text(std::string_view resolved_path, std::string_view description) {
  return one_line("couldn't put " + std::string(resolved_path) + " in the Bin: " + std::string(description));
}

EmptyResult move_to_trash(const std::string& path) {
  auto file = real_path(path);
  // Names the path as sent, since it could not be resolved.
  if (!file) return std::unexpected("can't find " + path + ": " + file.error());

  auto library = resolve_library_folder();
  if (!library) return std::unexpected(library.error());

  auto folder = real_path(*library);
  if (!folder) return std::unexpected("can't find the library folder: " + folder.error());

  if (!inside(*file, *folder)) return std::unexpected("only a file in the library folder can be put in the Bin");

  std::string name = std::filesystem::path(*file).filename().string();
  if (!pattern_extension(name) || !regular_file(*file))
    return std::unexpected("only a pattern or block file can be put in the Bin");

  if (auto moved = platform::move_item_to_bin(*file); !moved)
    return std::unexpected(trash_error_text(*file, moved.error()));
  return {};
}

}  // namespace quill::commands
