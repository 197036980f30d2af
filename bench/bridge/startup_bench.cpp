// Process start to the page's load event: the host against a bare WebKitGTK
// program loading the same page, alternating runs. Run under a display.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double run_once(const char* program) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  constexpr int runs = 7;
  std::vector<double> host, bare;
  for (int i = 0; i < runs; ++i) {
    double h = run_once(HOST_PROGRAM), b = run_once(BARE_PROGRAM);
    if (h < 0 || b < 0) {
      std::fprintf(stderr, "a start-up run failed\n");
      return 1;
    }
    host.push_back(h);
    bare.push_back(b);
  }
  double h = median(host), b = median(bare);
  std::printf("start to load (median of %d): host %.0f ms   bare WebKitGTK %.0f ms   ratio %.2f\n", runs, h, b, h / b);
  return 0;
}
