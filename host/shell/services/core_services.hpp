#pragma once
// The services every shell has, whatever start-up registers: appended by the
// builder after the registered ones.
#include <memory>
#include <vector>

#include "shell/service.hpp"

namespace quill {

std::vector<std::unique_ptr<Service>> core_services();

}  // namespace quill
