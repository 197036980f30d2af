#include "core/main_loop.hpp"

#include <glib.h>

#include <thread>

namespace quill {
namespace {

std::thread::id main_thread_id = std::this_thread::get_id();

gboolean run_once(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::move_only_function<void()> work) {
  // Always queued, never run in place, so work posted from the main thread
  // keeps its order with work posted from elsewhere.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::move_only_function<void()>(std::move(work)), destroy);
}

}  // namespace quill
