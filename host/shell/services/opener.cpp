#include "shell/services/opener.hpp"

#include <sys/stat.h>

#include "permissions/resolve_path.hpp"
#include "permissions/scope.hpp"
#include "shell/args.hpp"
#include "shell/task_runtime.hpp"

namespace quill::services {
namespace {

using Launch = std::expected<void, std::string> (platform::Launcher::*)(const std::string&);

struct Job {
  Launch launch;
  std::string target;
};

std::expected<Job, std::string> open_url(const Call& call) {
  auto url = string_arg(call, "url");
  if (!url) return std::unexpected(url.error());
  if (!permissions::open_url_permitted(*url, call.scope.get())) return std::unexpected("Not allowed to open url " + *url);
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
  struct stat info{};
  if (!resolved || lstat(resolved->c_str(), &info) != 0) return std::unexpected("path does not exist: " + *path);
  return Job{&platform::Launcher::reveal, std::move(*resolved)};
}

}  // namespace

OpenerService::OpenerService(std::shared_ptr<platform::Launcher> launcher, std::function<permissions::Roots()> roots)
    : launcher_(std::move(launcher)), roots_(std::move(roots)) {}

bool OpenerService::handle(Call& call) {
  std::expected<Job, std::string> job;
  if (call.command == "open_url")
    job = open_url(call);
  else if (call.command == "open_path")
    job = open_path(call, roots_());
  else if (call.command == "reveal_item_in_dir")
    job = reveal(call);
  else
    return false;

  auto responder = call.responder;
  if (!job) {
    responder->reject(job.error());
    return true;
  }
  // Starting a program or asking the file manager may take a while: not on the main loop.
  TaskRuntime::shared().spawn([launcher = launcher_, job = std::move(*job), responder] {
    auto done = ((*launcher).*job.launch)(job.target);
    if (done)
      responder->resolve(nullptr);
    else
      responder->reject(done.error());
  });
  return true;
}

}  // namespace quill::services
