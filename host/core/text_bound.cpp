/*
 * Refuses a text longer than `limit` bytes, or one with a run of combining marks longer than
 * max_combining_run, with a message that starts with `what`.
 */
#include "core/text_bound.hpp"

#include <glib.h>

#include "core/size_text.hpp"

namespace quill {

std::expected<void, std::string> check_text(std::string_view text, std::size_t limit, std::string_view what) {
  if (text.size() > limit) return std::unexpected(std::string(what) + " is longer than " + size_text(limit));
  std::size_t run = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) {
    auto c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;  // not UTF-8: nothing to shape
    // A character of combining class 0 ends the run, so with the bound at 30, thirty marks in a
    // row pass and the thirty-first is refused.
    run = g_unichar_combining_class(c) != 0 ? run + 1 : 0;
    if (run > max_combining_run)
      return std::unexpected(std::string(what) + " has more than " + std::to_string(max_combining_run) +
                             " combining marks in a row");
  }
  return {};
}

}  // namespace quill
