/*
 * Checks a page call before anything is built from it. read_call_body grows a buffer in place
 * under a size bound, read_call_query and parse_call_arguments refuse oversized or too deeply
 * nested argument text, and call_input decides whether the body is argument JSON or raw bytes.
 * LargeCalls counts large calls in flight per web view and in total under one mutex, and each Slot
 * hands its count back when released, overwritten or destroyed.
 */
#include "shell/call_body.hpp"

#include <glib.h>

#include <algorithm>
#include <map>

#include "core/handle.hpp"
#include "core/size_text.hpp"

namespace quill {

// For example, "the call's body is larger than " followed by the limit's size text.
std::string SizeBound::refusal() const {
  return "the call's " + std::string(what) + " larger than " + size_text(limit);
}

std::expected<bool, std::string> read_call_body(const BodyReader& read, Body& body, SizeBound bound, std::size_t stop,
                                                std::size_t piece) {
  while (body.size() < stop) {
    // Example with piece 1 MiB and a 1 GiB bound: at size 0 want is 4096, at size 8192 it is 8192,
    // and at size == limit it is 1, so any byte read then means a refusal.
    auto size = body.size();
    // Reads grow with the body (a small one costs little) up to `piece`; one
    // byte past the bound tells a body at the bound from a larger one.
    auto want = std::min({piece, std::max(size, std::size_t{4096}), bound.limit - std::min(size, bound.limit) + 1});
    // Read in place: a second copy of a large body would double its memory.
    body.resize(size + want);
    auto n = read(std::span(reinterpret_cast<char*>(body.data()) + size, want));
    if (!n) {
      body.resize(size);
      return std::unexpected("the call's body couldn't be read: " + n.error());
    }
    // More bytes than the room left under the bound means the body exceeds it; the partial read is
    // cut off before refusing.
    if (*n > bound.limit - std::min(size, bound.limit)) {
      body.resize(size);
      return std::unexpected(bound.refusal());
    }
    // The min keeps a reader that reports more than was asked from growing the body past the bytes
    // actually written.
    body.resize(size + std::min(*n, want));
    // A read of 0 marks the end of the body.
    if (*n == 0) return true;
  }
  // Reaching `stop` leaves the body unfinished; the caller may read on with the same buffer.
  return false;
}

std::expected<json, std::string> parse_call_arguments(std::string_view text, std::size_t limit) {
  // The size is checked first so oversized text never reaches the parser.
  if (text.size() > limit) return std::unexpected(SizeBound{limit, arguments_bound.what}.refusal());
  auto value = parse_json_limited(text);
  if (value) return std::move(*value);
  if (value.error().too_deep)
    return std::unexpected("the call's arguments nest deeper than " + std::to_string(max_json_nesting) + " levels");
  return std::unexpected(std::string("the call's arguments are not JSON"));
}

std::expected<CallQuery, std::string> read_call_query(std::string_view query, std::size_t arguments_limit) {
  // With the default 64 MiB limit, the bound is 192 MiB plus 64 KiB.
  if (query.size() > call_query_bound(arguments_limit))
    return std::unexpected(SizeBound{arguments_limit, arguments_bound.what}.refusal());
  CallQuery out;
  g_error_ptr error;
  g_hash_table_ptr params(
      g_uri_parse_params(query.data(), static_cast<gssize>(query.size()), "&", G_URI_PARAMS_NONE, error.out()));
  // An unparsable query gives an empty CallQuery, so the body is then taken as argument JSON.
  if (!params) return out;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), "bytes"))) out.bytes_key = v;
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params.get(), "args"))) out.args = v;
  return out;
}

std::expected<CallInput, std::string> call_input(Body body, const CallQuery& query, std::size_t arguments_limit) {
  CallInput input;
  std::expected<json, std::string> args;
  if (query.bytes_key.empty()) {
    args = parse_call_arguments(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                                arguments_limit);
  } else {
    // A bytes call without `args` gets an empty object as its arguments.
    args = parse_call_arguments(query.args.empty() ? std::string_view("{}") : std::string_view(query.args),
                                arguments_limit);
    input.bytes_key = query.bytes_key;
    input.bytes = std::move(body);
  }
  if (!args) return std::unexpected(std::move(args.error()));
  input.args = std::move(*args);
  return input;
}

struct LargeCallsState {
  std::size_t per_view;
  std::size_t total;
  std::mutex mutex;
  std::size_t in_flight = 0;
  std::map<const void*, std::size_t> per_view_in_flight;
};

LargeCalls::LargeCalls(std::size_t per_view, std::size_t total)
    : state_(std::make_shared<LargeCallsState>(per_view, total)) {}

std::expected<LargeCalls::Slot, std::string> LargeCalls::take(std::shared_ptr<const void> view) {
  std::lock_guard lock(state_->mutex);
  // Counts are keyed by the view's address; the Slot holds the view so that key stays its own.
  auto it = state_->per_view_in_flight.find(view.get());
  std::size_t from_view = it == state_->per_view_in_flight.end() ? 0 : it->second;
  // The per-view bound is checked first, so its refusal names this window.
  if (from_view >= state_->per_view)
    return std::unexpected("too many large calls at once: " + std::to_string(state_->per_view) +
                           " from this window are still being received");
  if (state_->in_flight >= state_->total)
    return std::unexpected("too many large calls at once: " + std::to_string(state_->total) +
                           " are still being received");
  ++state_->per_view_in_flight[view.get()];
  ++state_->in_flight;
  Slot slot;
  slot.state_ = state_;
  // Held, the key's address can't be reused by another web view meanwhile.
  slot.view_ = std::move(view);
  return slot;
}

std::size_t LargeCalls::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

LargeCalls& LargeCalls::process() {
  // Built once, on first use, and shared by every caller.
  static LargeCalls calls(max_large_calls_per_view, max_large_calls);
  return calls;
}

void LargeCalls::Slot::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->in_flight;
    auto it = state_->per_view_in_flight.find(view_.get());
    // An entry is erased at zero, so the map holds only views with calls in flight.
    if (--it->second == 0) state_->per_view_in_flight.erase(it);
  }
  // With state_ cleared, a later release (from the destructor or a moved-from slot) does nothing.
  state_.reset();
  view_.reset();
}

LargeCalls::Slot& LargeCalls::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot's current count is given back before it takes the other's, so no count is lost.
    release();
    state_ = std::move(other.state_);
    view_ = std::move(other.view_);
  }
  return *this;
}

LargeCalls::Slot::~Slot() { release(); }

}  // namespace quill
