// Prints how the host's JSON reader scales with the number of names in one
// object: the time for 4N names over the time for N (about 4 when reading is
// linear, 16 when it grows with the square), and each against the library's
// own parse into unordered objects of the same text, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/best_of.hpp"
#include "core/json.hpp"

namespace {

std::string wide_object(int names) {
  std::string text = "{";
  for (int i = 0; i < names; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

}  // namespace

int main() {
  constexpr int small = 100'000;
  constexpr int runs = 5;
  double ours[2];
  double library[2];
  for (int i = 0; i < 2; ++i) {
    const std::string text = wide_object(i == 0 ? small : 4 * small);
    ours[i] = quill::bench::best_of(runs, [&] { return quill::parse_json_limited(text).has_value(); });
    library[i] = quill::bench::best_of(runs, [&] { return nlohmann::json::parse(text).is_object(); });
    std::printf("%7d names (%zu bytes): host %.3f s, unordered library parse %.3f s (%.2fx)\n",
                i == 0 ? small : 4 * small, text.size(), ours[i], library[i], ours[i] / library[i]);
  }
  std::printf("4x the names: host %.2fx the time, unordered library parse %.2fx (best of %d runs each)\n",
              ours[1] / ours[0], library[1] / library[0], runs);
}
