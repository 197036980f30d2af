#pragma once
// Putting a downloaded bundle in place of the running one.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/elevate.hpp"
#include "platform/running_process.hpp"

namespace quill::update {

// Names of the two temporary folders (mkdtemp adds 6 random characters).
inline constexpr std::string_view current_folder_prefix = "quillory-update-current-";
inline constexpr std::string_view new_folder_prefix = "quillory-update-new-";
inline constexpr std::string_view backup_name = "current_app";
// Beside the previous bundle while it is moved out: the bundle it came from.
// An install that reports the previous bundle left there takes the record
// away, so the start-up cleanup never removes what the person was told of.
inline constexpr std::string_view bundle_record_name = "bundle";

// The name a previous bundle that could not go back gets, beside the bundle or
// in the home folder: "Quillory (previous version).app".
inline std::string previous_version_name(const std::filesystem::path& bundle) {
  return bundle.stem().string() + " (previous version)" + bundle.extension().string();
}

// The steps install takes on the file system; tests replace single ones.
struct InstallOps {
  std::function<std::expected<dev_t, std::error_code>(const std::filesystem::path&)> device;
  std::function<std::expected<void, std::string>(std::span<const std::uint8_t>, const std::filesystem::path&)> unpack;
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::filesystem::path&)>
      exchange;
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::filesystem::path&)> move;
  // Administrator swap of (new bundle folder, bundle).
  std::function<std::expected<void, platform::ElevatedSwapFailure>(const std::filesystem::path&,
                                                                   const std::filesystem::path&)>
      elevated_swap;
  // Where the temporary folders may go, in order; the bundle's own folder is tried last.
  std::function<std::vector<std::filesystem::path>()> temp_folders;
  std::function<std::optional<std::filesystem::path>()> home_folder;

  // The real steps; the elevated swap runs the helper beside `executable`.
  static InstallOps system(const std::filesystem::path& executable);
};

// The system's temporary folders install tries, in order, before the bundle's own folder.
std::vector<std::filesystem::path> system_temp_folders();

using platform::bundle_of;

// Replaces `bundle` with the bundle inside `archive` (already verified). The
// new bundle must hold Contents/Info.plist and the executable it names.
std::expected<void, std::string> install_bundle(std::span<const std::uint8_t> archive,
                                                const std::filesystem::path& bundle, const InstallOps& ops);

}  // namespace quill::update
