#include "shell/services/core_services.hpp"

#include "shell/services/app.hpp"
#include "shell/services/event.hpp"
#include "shell/services/path.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/webview.hpp"
#include "shell/services/window.hpp"

namespace quill {

std::vector<std::unique_ptr<Service>> core_services() {
  std::vector<std::unique_ptr<Service>> services;
  services.push_back(std::make_unique<services::AppService>());
  services.push_back(std::make_unique<services::EventService>());
  services.push_back(std::make_unique<services::PathService>());
  services.push_back(std::make_unique<services::WindowService>());
  services.push_back(std::make_unique<services::WebviewService>());
  services.push_back(std::make_unique<services::ResourcesService>());
  return services;
}

}  // namespace quill
