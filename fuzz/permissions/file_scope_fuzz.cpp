// Whatever path text the page sends, a path the file scope lets through never
// lands in a denied folder: not through "..", not through a symbolic link.
// The check is made with realpath, independently of the scope's own code.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "permissions/builtin_scopes.hpp"
#include "permissions/resolve_path.hpp"
#include "permissions/scope.hpp"

namespace fs = std::filesystem;
using namespace quill::permissions;

namespace {

struct World {
  std::string home;
  std::vector<std::string> denied;  // real folders the scope must keep out
  BuiltinScopes scopes;
  Roots roots;
};

World& world() {
  static World w = [] {
    World w;
    char pattern[] = "/tmp/quill-fuzz-scope-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    static const std::string root = fs::canonical(pattern).string();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    w.home = root + "/home";
    fs::path h = w.home;
    const char* engine_data = "Library/Application Support/com.kestrelbyte.drafting";
    for (auto dir : {"Documents/Quillory/.quillory-history", ".ssh", "code/.git", "Library/Keychains",
                     "Library/Application Support/Quillory/connection", "bin", "snap/firefox", engine_data})
      fs::create_directories(h / dir);
    fs::create_directory_symlink("../.ssh", h / "Documents/ssh");
    fs::create_directory_symlink(h / "code/.git", h / "Documents/Quillory/git");
    fs::create_directory_symlink("../../Library/Keychains", h / "Documents/Quillory/kc");
    fs::create_directory_symlink("../Application Support/Quillory/connection", h / "Library/Keychains/conn");
    fs::create_symlink("../.ssh/new", h / "Documents/dangling");
    fs::create_symlink("loop", h / "Documents/loop");
    fs::create_directory_symlink("..", h / "Documents/up");
    fs::create_directory_symlink("/", h / "Documents/root");
    fs::create_directory_symlink("../../bin", h / "Documents/Quillory/scripts");
    fs::create_directory_symlink("../snap/firefox", h / "Documents/browser");
    for (auto dir : {".ssh", "code/.git", "Library/Keychains", "Library/Application Support/Quillory/connection", "bin",
                     "snap", engine_data})
      w.denied.push_back((h / dir).string());
    w.scopes = *build_scopes();
    w.roots = {w.home, w.home + "/Documents", w.home + "/Library/Application Support", "/nonexistent-volumes"};
    return w;
  }();
  return w;
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

// The real location of a path that may not exist yet: realpath of its nearest
// existing ancestor, with the rest appended.
std::string real_location(const std::string& path) {
  fs::path p = path;
  fs::path rest;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(p.c_str(), buffer)) return (fs::path(buffer) / rest).lexically_normal().string();
    if (!p.has_parent_path() || p == p.parent_path()) return path;
    rest = p.filename() / rest;
    p = p.parent_path();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& w = world();
  if (size == 0) return 0;
  // The first byte picks the mode; the rest is the path, relative to home unless absolute.
  auto last = data[0] & 1 ? LastName::keep : LastName::follow;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!text.starts_with('/')) text = w.home + "/" + text;

  auto resolved = resolve_path(text, last);
  if (!resolved) return 0;
  if (!file_access_permitted(*resolved, w.scopes.global.at("fs").get(), nullptr, w.roots, false)) return 0;

  // What the operation would touch: the entry itself for "keep", else its target.
  std::string touched = *resolved;
  if (last == LastName::keep) {
    auto slash = resolved->rfind('/');
    touched = real_location(resolved->substr(0, slash == 0 ? 1 : slash)) + resolved->substr(slash);
  } else {
    touched = real_location(*resolved);
  }
  // Below the volumes root is allowed too (nothing is denied there in this world).
  bool in_home = inside(touched, w.home) && touched != w.home;
  if (!in_home && !inside(touched, *w.roots.volumes)) {
    std::fprintf(stderr, "passed outside home and volumes: %s -> %s\n", text.c_str(), touched.c_str());
    std::abort();
  }
  for (const auto& denied : w.denied) {
    if (inside(touched, denied)) {
      std::fprintf(stderr, "passed into %s: %s -> %s\n", denied.c_str(), text.c_str(), touched.c_str());
      std::abort();
    }
  }
  return 0;
}
