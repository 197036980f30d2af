#include "shell/services/core_services.hpp"

namespace quill {

std::vector<std::unique_ptr<Service>> core_services() {
  std::vector<std::unique_ptr<Service>> services;
  return services;
}

}  // namespace quill
