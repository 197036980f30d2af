#pragma once
// Whole folder trees acted on through descriptors, never through a link.
// Both give errno, 0 when everything went.

namespace quill::platform {

// Empties the open folder; links go as links, never followed.
int remove_below(int folder);

// Writes every file and folder below the open folder, and the folder itself,
// through to the disk (fsync); links are left as they are.
int sync_tree(int folder);

}  // namespace quill::platform
