// Reads the assistant key once in a fresh process and prints the reply:
// for tests that change which session bus the process sees.
#include <cstdio>

#include "commands/assistant_key.hpp"
#include "commands/replies.hpp"

int main() {
  auto result = quill::commands::assistant_key_get();
  if (result)
    std::printf("ok %s\n", quill::commands::optional_text(*result).dump().c_str());
  else
    std::printf("failed %s\n", result.error().c_str());
  return 0;
}
