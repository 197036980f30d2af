// Prints the time of one read_file of a 1 MiB library file through the file
// service (path resolved and tested, opened with links refused, answered from
// a worker) against a plain open and read of the same file, in the same run.
// The two alternate round by round; medians are printed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "core/call.hpp"
#include "permissions/builtin_scopes.hpp"
#include "shell/services/fs.hpp"

using namespace quill;
using clock_type = std::chrono::steady_clock;

namespace {

// Turns the service's asynchronous answer into a future, so one call can be timed from start to
// delivery.
class WaitingResponder : public Responder {
 public:
  std::future<std::size_t> delivered() { return promise_.get_future(); }

 protected:
  // A bytes answer yields its length and any other kind yields 0, so micros aborts on an answer
  // that is not the whole file.
  void deliver(Kind kind, std::string body) override { promise_.set_value(kind == Kind::bytes ? body.size() : 0); }

 private:
  std::promise<std::size_t> promise_;
};

std::size_t through_service(services::FsService& service, const std::string& path) {
  Call call;
  call.name = "plugin:fs|read_file";
  call.command = "read_file";
  call.args = {{"path", path}};
  auto responder = std::make_shared<WaitingResponder>();
  // The future is taken before the responder is handed to the service.
  auto answer = responder->delivered();
  call.responder = responder;
  service.handle(call);
  // Blocks until the service delivers its answer from its worker.
  return answer.get();
}

// Returns 0 if the open fails. Reads into a buffer of exactly 1 MiB until read returns 0 or an
// error, so it never returns more than 1,048,576 bytes.
std::size_t plain_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint8_t> bytes(1 << 20);
  std::size_t done = 0;
  for (ssize_t n; (n = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;) done += static_cast<std::size_t>(n);
  ::close(fd);
  return done;
}

template <class F>
double micros(F&& f) {
  auto start = clock_type::now();
  // Every timed function must return exactly 1 << 20 bytes, or the program aborts, because a time
  // over a short or failed read would be meaningless.
  if (f() != (1u << 20)) std::abort();
  return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
  // Partial selection is enough here. With 400 samples it picks index 200, the upper of the two
  // middle values.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // mkdtemp fills in the X's of the string's own buffer, which then names the new folder.
  std::string pattern = (fs::temp_directory_path() / "quill-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  // Canonical form, so a symbolic link somewhere in the temporary directory's path does not make
  // home differ from the paths the service resolves.
  const fs::path home = fs::canonical(pattern);
  const auto library = home / "Documents/Quillory";
  fs::create_directories(library);
  const auto file = (library / "Skirt.quillory").string();
  {
    std::vector<char> contents(1 << 20, 'x');
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 1;
    std::fwrite(contents.data(), 1, contents.size(), out);
    std::fclose(out);
  }

  auto scopes = permissions::build_scopes();
  if (!scopes) return 1;
  services::FsAccess access;
  access.global = scopes->global.at("fs");
  // The roots point into the temporary home, so the global file scope is decided against this
  // folder tree.
  permissions::Roots roots{home.string(), (home / "Documents").string(),
                           (home / "Library/Application Support").string(), "/media"};
  access.roots = roots;
  services::FsService service(std::move(access));

  std::vector<double> served, plain;
  // Served and plain reads alternate round by round, so both meet the same cache and machine
  // state.
  for (int round = 0; round < 400; ++round) {
    served.push_back(micros([&] { return through_service(service, file); }));
    plain.push_back(micros([&] { return plain_read(file); }));
  }
  double s = median(served), p = median(plain);
  std::printf("%-34s %8.1f us   baseline %8.1f us   ratio %6.2f\n", "read_file of 1 MiB (plain read)", s, p, s / p);
  // Removes the whole temporary tree, the 1 MiB file included.
  fs::remove_all(home);
  return 0;
}
