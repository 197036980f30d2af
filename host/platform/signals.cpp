#include "platform/signals.hpp"

#include <signal.h>

namespace quill::platform {
namespace {

void on_file_size_signal(int) {}

}  // namespace

// A handler that does nothing rather than SIG_IGN: exec resets a caught
// signal to its default, so the programs the host starts (by any route)
// don't inherit an ignored SIGXFSZ.
void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = on_file_size_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace quill::platform
