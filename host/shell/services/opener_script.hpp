#pragma once
// The opener's page script: link clicks that would open a new window are
// handed to the system's browser or mail program instead.
#include <string>

namespace quill::services {

std::string opener_page_script();

}  // namespace quill::services
