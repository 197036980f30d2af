#pragma once
// The best of several timed runs, for benchmarks that print ratios against a
// baseline measured in the same run. A run that fails ends the program: a
// ratio over failed work would mean nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quill::bench {

// Seconds of the fastest of `runs` calls of `f`, which says whether it worked.
template <class F>
double best_of(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!f()) {
      std::fprintf(stderr, "a measured run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace quill::bench
