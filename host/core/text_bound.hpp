#pragma once
// Bounds on the texts a page hands the host to lay out or to keep: laying out
// megabytes holds the main thread for seconds, and what a page keeps stays
// small. Each is far above what a frontend sends; a text past its bound is
// refused, before anything is laid out, with a message naming what it was.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quill {

// A dialog's message: a wrapped label lays its text out many times while it
// finds its size, and text that turns direction at every word grows worse
// than linearly (seconds for 16 KiB here).
inline constexpr std::size_t max_message_text = 4 * 1024;
// Titles, button labels, menu texts, tooltips, names, ids, filters, paths.
inline constexpr std::size_t max_short_text = 4 * 1024;
// Combining marks in a row, as in Unicode's stream-safe text: the shaper
// sorts each such run, in time that grows with the square of its length.
inline constexpr std::size_t max_combining_run = 30;

// "the dialog's message is longer than 4096 bytes"; `what` names the text,
// which is UTF-8. Time linear in its length.
std::expected<void, std::string> check_text(std::string_view text, std::size_t limit, std::string_view what);

}  // namespace quill
