/*
 * Answers the path service's commands: each is looked up by name in a static table and runs a free
 * function that reads its arguments from the call, and any string result is checked for UTF-8
 * before it is answered. Path arithmetic is textual only: normalize folds ".." against earlier
 * names without touching the file system, and join, last_name, dirname and basename all go through
 * it. Base directories map a number or a case-insensitive name to a function that finds the
 * folder, some of them under the identifier taken from the configuration at attach.
 */
#include "shell/services/path.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "core/args.hpp"
#include "platform/folders.hpp"
#include "platform/path_components.hpp"
#include "platform/running_process.hpp"
#include "platform/user_dirs.hpp"
#include "shell/application.hpp"

namespace quill::services {
namespace {

using Result = std::expected<json, std::string>;

// Folds each ".." into the name before it: "a/b/../../../c" gives "../c", because the third ".."
// has nothing left to pop on a relative path, while "/a/../../c" gives "/c".
std::string normalize(std::string_view path) {
  bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  for (auto part : platform::path_components(path)) {
    if (part == "..") {
      // A ".." pops only a real name, never a kept "..", so "../.." stays two levels up.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);  // above a relative start: kept
      continue;                 // above the root: the root
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Joins left to right and skips empty parts; an absolute part discards everything before it, so
// {"a", "/b", "c"} gives "/b/c". The whole is normalised once at the end.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part.starts_with('/') || out.empty())
      out = part;
    else
      out += "/" + part;
  }
  return normalize(out);
}

// The last real name of a path: none for "", "/" and a path ending in "..".
std::optional<std::string> last_name(std::string_view path) {
  auto normal = normalize(path);
  if (normal == "/" || normal == "." || normal == ".." || normal.ends_with("/..")) return std::nullopt;
  auto slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// The suffix is cut only when it is shorter than the name, so "x.txt" with ext "x.txt" stays
// "x.txt"; an empty ext changes nothing.
Result basename(const Call& call) {
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  auto ext = optional_arg<std::string>(call, "ext");
  if (!ext) return std::unexpected(ext.error());
  auto name = last_name(*path);
  if (!name) return std::unexpected("Couldn't get the basename of " + *path);
  if (*ext && !(*ext)->empty() && name->size() > (*ext)->size() && name->ends_with(**ext))
    name->resize(name->size() - (*ext)->size());
  return *name;
}

Result dirname(const Call& call) {
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  // Refuses exactly what last_name refuses, such as "/" or "a/..", so a parent part exists; "a"
  // gives "." and "/a" gives "/".
  if (!last_name(*path)) return std::unexpected("Couldn't get the parent folder of " + *path);
  auto normal = normalize(*path);
  auto slash = normal.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : normal.substr(0, slash);
}

Result extname(const Call& call) {
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  auto name = last_name(*path);
  // A leading dot names a hidden file, not an extension.
  auto dot = name ? name->rfind('.') : std::string::npos;
  // "a.tar.gz" gives "gz"; a name with no dot and one ending in a dot, like "a.", fail.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name->size())
    return std::unexpected("Couldn't get the extension of " + *path);
  return name->substr(dot + 1);
}

// For resolve the working folder goes in front of the parts, so relative parts land under it and
// an absolute part still restarts the join.
Result paths_result(const Call& call, bool from_working_folder) {
  auto paths = arg<std::vector<std::string>>(call, "paths");
  if (!paths) return std::unexpected(paths.error());
  if (from_working_folder) {
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 4096
    // until it fits; any other error ends the call.
    while (!getcwd(buffer.data(), buffer.size())) {
      if (errno != ERANGE) return std::unexpected("Couldn't read the working folder");
      buffer.resize(buffer.size() * 2);
    }
    paths->insert(paths->begin(), std::string(buffer.data()));
  }
  return join(*paths);
}

// Gives nothing when the base folder is unknown, so the table rows pass a missing folder on
// instead of building a path from nothing.
std::optional<std::string> below(std::optional<std::string> base, const std::string& name) {
  if (!base) return std::nullopt;
  return *base + "/" + name;
}

std::optional<std::string> home_below(const std::string& rest) { return below(platform::home_folder(), rest); }

std::optional<std::string> executable_folder() {
  auto exe = platform::running_executable();
  if (!exe) return std::nullopt;
  return exe->parent_path().string();
}

// One row of the base-directory table: the number and name a page may send, and a function from
// the application identifier to the folder, or nothing when the system has none.
struct BaseDirectory {
  int number;
  std::string_view name;
  std::function<std::optional<std::string>(const std::string& identifier)> folder;
};

// The numbers pages send, in the order page libraries number them.
const std::vector<BaseDirectory>& base_directories() {
  using platform::user_dir;
  using platform::UserDir;
  // Built once on first use. Several rows share a folder: Config, Data and LocalData all give the
  // data folder.
  static const std::vector<BaseDirectory> table = {
      {1, "Audio", [](auto&) { return user_dir(UserDir::music); }},
      {2, "Cache", [](auto&) { return home_below("Library/Caches"); }},
      {3, "Config", [](auto&) { return platform::data_folder(); }},
      {4, "Data", [](auto&) { return platform::data_folder(); }},
      {5, "LocalData", [](auto&) { return platform::data_folder(); }},
      {6, "Document", [](auto&) { return platform::documents_folder(); }},
      {7, "Download", [](auto&) { return user_dir(UserDir::download); }},
      {8, "Picture", [](auto&) { return user_dir(UserDir::pictures); }},
      {9, "Public", [](auto&) { return user_dir(UserDir::public_share); }},
      {10, "Video", [](auto&) { return user_dir(UserDir::videos); }},
      {11, "Resource",
       [](auto&) -> std::optional<std::string> {
         // The bundle's Contents/Resources, beside Contents/MacOS.
         auto folder = executable_folder();
         if (!folder) return std::nullopt;
         // The executable's folder plus "/../Resources", normalised, so ".../Contents/MacOS"
         // becomes ".../Contents/Resources".
         return normalize(*folder + "/../Resources");
       }},
      {12, "Temp", [](auto&) { return std::optional<std::string>(platform::temp_folder()); }},
      {13, "AppConfig", [](auto& id) { return below(platform::data_folder(), id); }},
      {14, "AppData", [](auto& id) { return below(platform::data_folder(), id); }},
      {15, "AppLocalData", [](auto& id) { return below(platform::data_folder(), id); }},
      {16, "AppCache", [](auto& id) { return home_below("Library/Caches/" + id); }},
      {17, "AppLog", [](auto& id) { return home_below("Library/Logs/" + id); }},
      {18, "Desktop", [](auto&) { return user_dir(UserDir::desktop); }},
      {19, "Executable", [](auto&) { return executable_folder(); }},
      {20, "Font", [](auto&) { return platform::font_folder(); }},
      {21, "Home", [](auto&) { return platform::home_folder(); }},
      {22, "Runtime", [](auto&) { return platform::runtime_folder(); }},
      {23, "Template", [](auto&) { return user_dir(UserDir::templates); }},
  };
  return table;
}

// Compares each char through std::tolower; strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The directory argument may be an integer matched against the numbers, or a string matched
// against the names regardless of case, so "appdata" and 14 pick the same row; any other JSON type
// matches no row.
Result resolve_directory(const Call& call, const std::string& identifier) {
  auto it = call.args.find("directory");
  const BaseDirectory* base = nullptr;
  if (it != call.args.end()) {
    for (const auto& entry : base_directories()) {
      if ((it->is_number_integer() && it->get<long long>() == entry.number) ||
          (it->is_string() && same_name(it->get_ref<const std::string&>(), entry.name)))
        base = &entry;
    }
  }
  if (!base) {
    auto shown = it == call.args.end() ? std::string("(none)") : it->dump();
    return std::unexpected(argument_error(call.command, "directory", "unknown base directory " + shown));
  }
  auto path = optional_arg<std::string>(call, "path");
  if (!path) return std::unexpected(path.error());
  auto folder = base->folder(identifier);
  if (!folder) return std::unexpected("The " + std::string(base->name) + " folder is not known on this system");
  // A missing or empty path gives the folder itself; otherwise join restarts at an absolute path,
  // so an absolute `path` replaces the folder.
  if (!*path || (*path)->empty()) return *folder;
  return join({*folder, **path});
}

}  // namespace

void PathService::attach(Application& app) { identifier_ = app.context().config.identifier; }

const CommandTable<Command<PathService>>& PathService::commands() {
  static const CommandTable<Command<PathService>> table = {
      {"basename", [](PathService&, Call& call) { return basename(call); }},
      {"dirname", [](PathService&, Call& call) { return dirname(call); }},
      {"extname", [](PathService&, Call& call) { return extname(call); }},
      {"is_absolute",
       [](PathService&, Call& call) -> Result {
         auto path = string_arg(call, "path");
         if (!path) return std::unexpected(path.error());
         return path->starts_with('/');
       }},
      {"join", [](PathService&, Call& call) { return paths_result(call, false); }},
      {"normalize",
       [](PathService&, Call& call) -> Result {
         auto path = string_arg(call, "path");
         if (!path) return std::unexpected(path.error());
         return normalize(*path);
       }},
      {"resolve", [](PathService&, Call& call) { return paths_result(call, true); }},
      {"resolve_directory", [](PathService& self, Call& call) { return resolve_directory(call, self.identifier_); }},
  };
  return table;
}

bool PathService::handle(Call& call) {
  const auto* handler = commands().find(call.command);
  // An unknown command returns false without answering.
  if (!handler) return false;
  answer_from(*call.responder, [&] {
    auto result = (*handler)(*this, call);
    // Folders come from the environment and the file system, which need not be UTF-8.
    if (result && result->is_string() && !g_utf8_validate(result->get_ref<const std::string&>().c_str(), -1, nullptr))
      result = std::unexpected("the path is not valid UTF-8");
    return result;
  });
  return true;
}

}  // namespace quill::services
