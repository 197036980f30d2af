/*
 * Gives tests a private temporary directory, temporary environment variables and whole-file reads,
 * each undone by its destructor. TempDir makes a uniquely named directory under the system temp
 * path and removes the whole tree when destroyed. ScopedEnv sets a variable and later restores its
 * old value, or unsets it if it had none.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quill::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // The stored path has its symlinks resolved, as the system temp path may be one.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // Only error_code overloads are used, so the destructor never throws; an error ends the walk or
  // is ignored.
  std::error_code ec;
  // Make read-only folders removable again before removing them.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped, so permissions outside the tree are left alone.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& contents) const {
  auto p = path_ / relative;
  // Missing parent folders are created: write("a/b.txt", …) makes "a" first; a failed write is not
  // reported.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // had_ tells a variable that was unset from one set to an empty value.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace quill::test
