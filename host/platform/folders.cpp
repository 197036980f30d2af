/*
 * Finds the user's folders from the environment and the account database. Documents and data
 * folders are fixed names joined to the home folder.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quill::platform {

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // sysconf gives -1 when the system sets no limit; 16384 bytes is then the starting size.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // ERANGE means the buffer was too small, so it doubles (16384, 32768, …) until the entry fits.
  // Any other failure leaves result null and ends in none.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (result && result->pw_dir && *result->pw_dir) return std::string(result->pw_dir);
  return std::nullopt;
}

std::optional<std::string> documents_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/Documents";
}

std::optional<std::string> data_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + "/Library/Application Support";
}

std::string volumes_root() { return "/media"; }

std::string temp_folder() {
  // TMPDIR is taken as it stands, without checking that the folder exists.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
  return "/tmp";
}

}  // namespace quill::platform
