// Prints the time of one global file-scope decision and of one resolve_call,
// each against a plain loop of string comparisons over the same patterns,
// measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "permissions/builtin_scopes.hpp"
#include "permissions/permission_table.hpp"
#include "permissions/scope.hpp"

using namespace quill::permissions;
using clock_type = std::chrono::steady_clock;

namespace {

template <class T>
void keep(const T& value) {
  // An empty asm that takes the value as an input and clobbers memory. The compiler must therefore
  // compute every f() result and cannot drop the timed loop.
  asm volatile("" : : "r,m"(value) : "memory");
}

// Nanoseconds per call, best of several rounds.
template <class F>
double per_call(F&& f) {
  // Keeps the fastest of 7 rounds of 200,000 calls, the round least disturbed by the rest of the
  // machine.
  constexpr int rounds = 7, calls = 200000;
  // Starts far above any real time, so the first round always replaces it.
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = clock_type::now();
    for (int i = 0; i < calls; ++i) keep(f());
    best = std::min(best, std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / calls);
  }
  return best;
}

// Replaces the first matching leading variable with its root. For example, "$HOME/.ssh" becomes
// the home root followed by "/.ssh". Text with no known prefix is returned unchanged, and each
// root is dereferenced, so all four must be set.
std::string substituted(std::string text, const Roots& roots) {
  for (auto [name, folder] : {std::pair{"$HOME", roots.home},
                              {"$DOCUMENT", roots.document},
                              {"$DATA", roots.data},
                              {"/Volumes", roots.volumes}})
    if (text.starts_with(name)) return *folder + text.substr(std::string(name).size());
  return text;
}

void report(const char* what, double measured, double baseline) {
  // A ratio above 1 means the measured call costs more than its baseline.
  std::printf("%-34s %8.1f ns   baseline %8.1f ns   ratio %6.2f\n", what, measured, baseline, measured / baseline);
}

}  // namespace

int main() {
  auto scopes = build_scopes();
  auto table = build_permission_table();
  if (!scopes || !table) return 1;

  // Fixed root texts. Neither the decision nor the baseline touches the filesystem.
  Roots roots{"/home/ada", "/home/ada/Documents", "/home/ada/Library/Application Support", "/media"};
  const Scope& global = *scopes->global.at("fs");
  // A save of the library: passes every deny item, then an allow item.
  std::string path = "/home/ada/Documents/Quillory/.quillory-history/Skirt/2024-05-01T10-00-00.json";

  // The baseline compares the path for equality against every deny and allow pattern, with their
  // variables expanded. This is a lower bound on what matching those patterns could cost.
  std::vector<std::string> pattern_texts;
  for (const auto* list : {&global.deny, &global.allow})
    for (const auto& item : *list) pattern_texts.push_back(substituted(item.text(), roots));
  auto decision = per_call([&] { return file_access_permitted(path, &global, nullptr, roots, false); });
  auto compare_paths = per_call([&] {
    int equal = 0;
    for (const auto& text : pattern_texts) equal += path == text;
    return equal;
  });
  report("global file-scope decision", decision, compare_paths);

  std::string key = "plugin:fs|read_text_file";
  CallSource source{"projector", "projector", true, "quillory://localhost"};
  std::vector<std::string> keys;
  // The resolve baseline compares the key against every key in the table and the window label
  // against two labels.
  for (const auto& [k, entries] : table->allowed) keys.push_back(k);
  const std::vector<std::string> windows{"main", "projector"};
  // Returns the size so that keep has a value to hold on to.
  auto resolve = per_call([&] { return resolve_call(*table, key, source).size(); });
  auto compare_keys = per_call([&] {
    int equal = 0;
    for (const auto& k : keys) equal += key == k;
    for (const auto& w : windows) equal += source.window_label == w;
    return equal;
  });
  report("resolve_call", resolve, compare_keys);
  return 0;
}
