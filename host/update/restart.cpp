/*
 * Finds the program to start again after an update, starts it detached and then ends this process.
 * Inside a macOS-style bundle, the executable's name is looked up anew in Contents/Info.plist.
 * That lookup is a small text scan for the CFBundleExecutable key, not a full property-list
 * parser.
 */
#include "update/restart.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/trim.hpp"
#include "platform/running_process.hpp"

namespace quill::update {
namespace fs = std::filesystem;
namespace {

// XML text with the five named entities; anything else with "&" is refused.
std::optional<std::string> unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // Each "&" must begin one of the five entities; a character reference such as "&#38;" or a lone
  // "&" makes the whole value refused.
  while (!text.empty()) {
    if (text.front() != '&') {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    bool known = false;
    for (auto [name, c] : entities) {
      if (text.starts_with(name)) {
        out += c;
        text.remove_prefix(name.size());
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> bundle_executable_name(std::string_view plist) {
  constexpr std::string_view key = "<key>CFBundleExecutable</key>";
  auto at = plist.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // Only whitespace may separate the key from its <string> element; a comment, an empty
  // "<string/>" or any other element there gives no name.
  auto rest = trim_front(plist.substr(at + key.size()), " \t\n\r");
  if (!rest.starts_with("<string>")) return std::nullopt;
  rest.remove_prefix(8);
  auto end = rest.find("</string>");
  // A "<" inside the value (nested markup, CDATA or a comment) means it is not plain text, so it
  // is refused.
  if (end == std::string_view::npos || rest.substr(0, end).find('<') != std::string_view::npos) return std::nullopt;
  auto name = unescape(rest.substr(0, end));
  // A name inside MacOS, never a path that leads elsewhere.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

fs::path relaunch_program(const fs::path& executable) {
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  // Only a path shaped X/Contents/MacOS/name counts as inside a bundle. Any other path, an
  // unreadable plist or an unusable name relaunches `executable` unchanged.
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return executable;
  std::ifstream in(contents / "Info.plist", std::ios::binary);
  if (!in) return executable;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto name = bundle_executable_name(text)) return macos / *name;
  return executable;
}

RestartEnv RestartEnv::system() {
  RestartEnv env;
  // When the running executable can't be found, `executable` stays empty and restart only ends the
  // process.
  if (auto exe = platform::running_executable()) env.executable = *exe;
  env.args = platform::process_arguments();
  env.spawner = platform::system_spawner();
  env.end_process = [](int status) {
    // _exit does not flush stdio, so every open C stream is flushed here first.
    std::fflush(nullptr);
    // No exit handlers: worker threads may still be running.
    _exit(status);
  };
  return env;
}

void restart(const RestartEnv& env) {
  std::vector<std::string> args;
  // The first argument is the program's name, so only the rest are passed on.
  if (env.args.size() > 1) args.assign(env.args.begin() + 1, env.args.end());
  // A program that can't be started does not keep this one alive.
  if (!env.executable.empty()) (void)env.spawner->start_detached(relaunch_program(env.executable), args);
  env.end_process(0);
}

}  // namespace quill::update
