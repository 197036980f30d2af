#include "permissions/resolve_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <vector>

namespace quill::permissions {
namespace {

// Linux gives up after 40 links in one lookup; so do we.
constexpr int max_links = 40;

void split_into(std::string_view path, std::deque<std::string>& out, bool front) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (front)
    out.insert(out.begin(), names.begin(), names.end());
  else
    out.insert(out.end(), names.begin(), names.end());
}

std::string join(const std::vector<std::string>& names) {
  if (names.empty()) return "/";
  std::string path;
  for (const auto& name : names) path += "/" + name;
  return path;
}

std::string working_folder() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::optional<std::string> read_link(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    auto size = readlink(path.c_str(), buffer.data(), buffer.size());
    if (size < 0) return std::nullopt;
    if (static_cast<std::size_t>(size) < buffer.size()) return std::string(buffer.data(), size);
    buffer.resize(buffer.size() * 2);
  }
}

// Every existing prefix is looked at with lstat and a link is replaced by its
// target, so no link is left in the part of the path that exists. Names past
// the first missing one are kept as written (a file about to be created).
std::optional<std::string> follow_links(std::string_view absolute) {
  std::deque<std::string> todo;
  split_into(absolute, todo, false);
  // The path so far, and where it ended before each of its names.
  std::string current;
  std::vector<std::size_t> ends;
  auto drop_last = [&] {
    current.resize(ends.back());
    ends.pop_back();
  };
  int links = 0;
  while (!todo.empty()) {
    auto name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!ends.empty()) drop_last();
      continue;
    }
    ends.push_back(current.size());
    current += '/';
    current += name;
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    if (++links > max_links) return std::nullopt;
    auto target = read_link(current);
    if (!target) return std::nullopt;
    drop_last();
    if (target->starts_with('/')) {
      current.clear();
      ends.clear();
    }
    split_into(*target, todo, true);
  }
  return current.empty() ? "/" : current;
}

}  // namespace

std::string normalize_path(std::string_view path) {
  std::deque<std::string> names;
  if (!path.starts_with('/')) split_into(working_folder(), names, false);
  split_into(path, names, false);
  std::vector<std::string> kept;
  for (auto& name : names) {
    if (name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(name));
  }
  return join(kept);
}

std::optional<std::string> resolve_path(std::string_view path, LastName last) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  auto absolute = normalize_path(path);
  // The system opens no longer path, so none is tested (a page's megabyte of
  // "/a" would hold a thread for minutes) and none is made a folder at a time.
  auto openable = [](std::optional<std::string> p) { return p && p->size() < PATH_MAX ? p : std::nullopt; };
  if (absolute.size() >= PATH_MAX) return std::nullopt;
  if (last == LastName::follow || absolute == "/") return openable(follow_links(absolute));
  auto slash = absolute.rfind('/');
  auto parent = follow_links(absolute.substr(0, slash == 0 ? 1 : slash));
  if (!parent) return std::nullopt;
  return openable((*parent == "/" ? "" : *parent) + absolute.substr(slash));
}

}  // namespace quill::permissions
