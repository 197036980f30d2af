#include "shell/services/opener.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <ranges>
#include <string_view>

#include "core/args.hpp"
#include "core/command_table.hpp"
#include "core/task_runtime.hpp"
#include "permissions/authority.hpp"
#include "permissions/resolve_path.hpp"
#include "permissions/scope.hpp"
#include "shell/application.hpp"

namespace quill::services {
namespace {

using Launch = std::expected<void, std::string> (platform::Launcher::*)(const std::string&);

struct Job {
  Launch launch;
  std::string target;
};

// What the system would act on differently from what the scope tested: a
// control character (the system cuts at a NUL) or a mail attachment, which
// several mail programs take from "attach"/"attachment".
bool handed_as_tested(std::string_view url) {
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  if (url.size() < 7 || g_ascii_strncasecmp(url.data(), "mailto:", 7) != 0) return true;
  auto query = url.find('?');
  if (query == std::string_view::npos) return true;
  for (auto field : std::views::split(url.substr(query + 1), '&')) {
    std::string_view pair(field.begin(), field.end());
    auto name_end = std::min(pair.find('='), pair.size());
    g_autofree char* name = g_uri_unescape_segment(pair.data(), pair.data() + name_end, nullptr);
    // An encoded name that does not decode is no name a mail program reads either.
    if (!name) return false;
    if (g_ascii_strcasecmp(name, "attach") == 0 || g_ascii_strcasecmp(name, "attachment") == 0) return false;
  }
  return true;
}

std::expected<Job, std::string> open_url(const Call& call) {
  auto url = string_arg(call, "url");
  if (!url) return std::unexpected(url.error());
  if (!handed_as_tested(*url) || !permissions::open_url_permitted(*url, call.scope.get()))
    return std::unexpected("Not allowed to open url " + *url);
  return Job{&platform::Launcher::open_url, std::move(*url)};
}

std::expected<Job, std::string> open_path(const Call& call, const permissions::Roots& roots) {
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  auto resolved = permissions::resolve_path(*path);
  if (!resolved || !permissions::open_path_permitted(*resolved, call.scope.get(), roots))
    return std::unexpected("Not allowed to open path " + *path);
  return Job{&platform::Launcher::open_path, std::move(*resolved)};
}

std::expected<Job, std::string> reveal(const Call& call) {
  auto path = string_arg(call, "path");
  if (!path) return std::unexpected(path.error());
  // The item itself is shown, not what a link points to.
  auto resolved = permissions::resolve_path(*path, permissions::LastName::keep);
  struct stat info {};
  if (!resolved || lstat(resolved->c_str(), &info) != 0) return std::unexpected("path does not exist: " + *path);
  return Job{&platform::Launcher::reveal, std::move(*resolved)};
}

}  // namespace

OpenerService::OpenerService(std::shared_ptr<platform::Launcher> launcher, std::optional<permissions::Roots> roots)
    : launcher_(std::move(launcher)), roots_(std::move(roots)) {}

void OpenerService::attach(Application& app) {
  if (!roots_) roots_ = app.context().authority ? app.context().authority->roots() : permissions::Roots{};
}

bool OpenerService::handle(Call& call) {
  using Read = std::function<std::expected<Job, std::string>(const Call&, OpenerService&)>;
  static const CommandTable<Read> commands = {
      {"open_url", [](const Call& c, OpenerService&) { return open_url(c); }},
      {"open_path",
       [](const Call& c, OpenerService& self) { return open_path(c, self.roots_.value_or(permissions::Roots{})); }},
      {"reveal_item_in_dir", [](const Call& c, OpenerService&) { return reveal(c); }},
  };
  const auto* read = commands.find(call.command);
  if (!read) return false;
  auto job = (*read)(call, *this);
  if (!job) return call.responder->answer(std::unexpected(job.error())), true;
  // Starting a program or asking the file manager may take a while: not on the main loop.
  answer_on_worker(call.responder, [launcher = launcher_, job = std::move(*job)]() -> Reply {
    auto done = ((*launcher).*job.launch)(job.target);
    if (!done) return std::unexpected(done.error());
    return nullptr;
  });
  return true;
}

}  // namespace quill::services
