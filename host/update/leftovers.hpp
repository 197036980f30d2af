#pragma once
// Temporary folders of installs that did not finish (the host was ended
// during one), removed at the next start.
#include <filesystem>
#include <optional>
#include <vector>

namespace quill::update {

// Where install makes its temporary folders for `bundle`: the system's
// temporary folders, then the bundle's own folder when there is a bundle.
std::vector<std::filesystem::path> install_places(const std::optional<std::filesystem::path>& bundle);

// Removes, in each of `places`, the install's own temporary folders that
// belong to this user: real folders (no links followed) named by one of the
// install's prefixes. Passes over a folder another install holds locked. A
// previous bundle in a current-bundle folder whose recorded bundle's place is
// empty (an install was ended between its moves) is first moved back into
// that place, through no link; a current-bundle folder that still holds a
// previous bundle stays unless the bundle it was moved out of is in place
// again (one the install reported left there has no record and always
// stays). Gives the folders removed.
std::vector<std::filesystem::path> remove_unfinished_installs(const std::vector<std::filesystem::path>& places);

}  // namespace quill::update
