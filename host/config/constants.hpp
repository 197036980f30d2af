#pragma once
// Values fixed at build time that several roles share.
#include <string_view>

namespace quill::config {

inline constexpr std::string_view product_name = "Quillory";
inline constexpr std::string_view version_text = "1.5.0";
inline constexpr std::string_view identifier = "com.kestrelbyte.drafting";

// The private scheme that serves the host's own pages, and its origin.
inline constexpr std::string_view private_scheme = "quillory";
inline constexpr std::string_view private_origin = "quillory://localhost";
// The bridge's transport scheme ("ipc://localhost/<command>").
inline constexpr std::string_view ipc_scheme = "ipc";

}  // namespace quill::config
