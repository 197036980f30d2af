#pragma once
// Limits on what one page call may send, checked before anything is built
// from it: no copy, dump or destruction of a call's arguments then recurses
// deeper than the nesting limit, and no call's size holds the main thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace quill {

// Raw bytes (a typed array): well above the largest pattern file a person keeps.
inline constexpr std::size_t max_call_body = std::size_t{1} << 30;
// JSON arguments (a text body, or the query's `args` beside raw bytes): a
// parsed value takes many times its text, so far below the bytes' bound.
inline constexpr std::size_t max_call_arguments = std::size_t{64} << 20;
// A call whose address and body stay within this many bytes is read and
// parsed where it arrives; a larger one on a thread of its own.
inline constexpr std::size_t inline_call_size = std::size_t{64} << 10;
// Large calls being received at once, from one web view and in the process:
// at most 4 bodies of 1 GiB (or 4 argument texts of 64 MiB) in flight.
inline constexpr std::size_t max_large_calls_per_view = 2;
inline constexpr std::size_t max_large_calls = 4;

// A bound on what a call sends, and the words of its refusal.
struct SizeBound {
  std::size_t limit;
  // "body is" or "arguments are".
  std::string_view what;
  std::string refusal() const;
};
inline constexpr SizeBound body_bound{max_call_body, "body is"};
inline constexpr SizeBound arguments_bound{max_call_arguments, "arguments are"};

// Reads the next piece of a body into `buffer`: how many bytes, 0 at the end,
// or why it failed.
using BodyReader = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;
using Body = std::vector<std::uint8_t>;

// Reads on into `body` until the body ends (true) or `body` holds at least
// `stop` bytes (false), in reads of `piece` bytes. Refuses a body larger than
// `bound` and one that breaks off with a read error (a cut body must not run
// as a call).
std::expected<bool, std::string> read_call_body(const BodyReader& read, Body& body, SizeBound bound = body_bound,
                                                std::size_t stop = SIZE_MAX, std::size_t piece = std::size_t{1} << 20);

// Parses a call's argument text, refusing a text larger than `limit` before
// parsing and values nested deeper than max_json_nesting.
std::expected<json, std::string> parse_call_arguments(std::string_view text, std::size_t limit = max_call_arguments);

// What the query names: the key raw bytes stand for and the other arguments' text.
struct CallQuery {
  std::string bytes_key;
  std::string args;
};
// The longest query that holds arguments within `arguments_limit`: each byte
// of them takes at most three characters encoded; the bytes' key and the
// names get a little more.
constexpr std::size_t call_query_bound(std::size_t arguments_limit) { return 3 * arguments_limit + inline_call_size; }
// Refuses a query too long to hold arguments within `arguments_limit`.
std::expected<CallQuery, std::string> read_call_query(std::string_view query,
                                                      std::size_t arguments_limit = max_call_arguments);

// A call's arguments and raw bytes: with a bytes key the body is the bytes and
// the query's `args` the arguments; otherwise the body is the argument text.
struct CallInput {
  json args;
  std::string bytes_key;
  Body bytes;
};
std::expected<CallInput, std::string> call_input(Body body, const CallQuery& query,
                                                 std::size_t arguments_limit = max_call_arguments);

struct LargeCallsState;

// Counts the large calls being received: a call past a bound is refused at
// once, never kept waiting for another to arrive.
class LargeCalls {
 public:
  LargeCalls(std::size_t per_view, std::size_t total);

  // Held while a large call is received; given back when dropped (any thread).
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept;
    ~Slot();

   private:
    friend class LargeCalls;
    void release();
    std::shared_ptr<LargeCallsState> state_;
    std::shared_ptr<const void> view_;
  };

  // A slot for a call from `view` (a thing that lives as long as the web
  // view), or the refusal.
  std::expected<Slot, std::string> take(std::shared_ptr<const void> view);
  std::size_t in_flight() const;

  // The process's count, with the shipped bounds.
  static LargeCalls& process();

 private:
  std::shared_ptr<LargeCallsState> state_;
};

}  // namespace quill
