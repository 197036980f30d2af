#pragma once
// How the host answers signals that would otherwise end it.

namespace quill::platform {

// A write past the file-size limit (ulimit -f) fails with EFBIG, like one on
// a full disk, instead of ending the process with SIGXFSZ: an install then
// fails and cleans up. Programs the host starts keep the default.
void ignore_file_size_signal();

}  // namespace quill::platform
