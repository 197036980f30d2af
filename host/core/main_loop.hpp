#pragma once
// The one place where work is handed to the GTK main loop. WebKit and GTK are
// only touched on the main thread; everything else posts here.
#include <functional>

namespace quill {

// Records the calling thread as the main thread (called once by the application).
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main loop's thread, in posting order. Safe from any thread.
void post_to_main(std::move_only_function<void()> work);

}  // namespace quill
