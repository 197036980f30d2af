/*
 * Builds the built-in services every shell gets, as fresh instances on each call, so two builders
 * never share service state. The order is fixed: app, event, path, window, webview, resources,
 * image, menu, tray, then the channel-data service. The dialog service is not part of this list.
 */
#include "shell/services/core_services.hpp"

#include "shell/services/app.hpp"
#include "shell/services/channel_data.hpp"
#include "shell/services/event.hpp"
#include "shell/services/image.hpp"
#include "shell/services/menu.hpp"
#include "shell/services/path.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/tray.hpp"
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
  services.push_back(std::make_unique<services::ImageService>());
  services.push_back(std::make_unique<services::MenuService>());
  services.push_back(std::make_unique<services::TrayService>());
  services.push_back(std::make_unique<services::ChannelDataService>());
  return services;
}

}  // namespace quill
