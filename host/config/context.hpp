/*
 * Describes the application context that build_app_config fills at start-up: the configuration
 * with its windows, policies, packaging and plugin options, the package data, a 32×32 RGBA icon,
 * the permission manifests, the authority and the asset table. Fields that build_app_config does
 * not set keep the defaults given here.
 */
#pragma once
// The application context: the built-in configuration, turned into one value
// at start-up and never changed afterwards.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "core/json.hpp"
#include "permissions/authority.hpp"
#include "update/semver.hpp"

namespace quill::config {

// Defaults describe a plain resizable 800×600 window; main_window overrides only some of them.
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  // The main window sets "Overlay" in place of this default.
  std::string title_bar_style = "Visible";
  bool hidden_title = false;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool always_on_top = false;
  bool incognito = false;
};

struct Packaging {
  std::vector<std::string> icons;
  std::string minimum_system_version;
  int dmg_width = 0, dmg_height = 0;
  int dmg_app_x = 0, dmg_app_y = 0;
  int dmg_link_x = 0, dmg_link_y = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string release_policy;
  std::string development_policy;
  std::string dev_server_url;  // normalised absolute URL
  std::string frontend_dir;
  Packaging packaging;
  // Each key names a service and maps to its options object, such as "fs" and "updater".
  json plugins = json::object();  // service name -> options
};

struct PackageInfo {
  std::string name;
  update::SemVer version;
  std::string description;
  std::string package_name;
  std::string authors;
};

// The icon array holds 32*32*4 = 4096 bytes.
inline constexpr int icon_size = 32;

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::array<std::uint8_t, icon_size * icon_size * 4> default_icon{};  // RGBA
  std::map<std::string, json> permission_manifests;
  // Held as shared constants, so copies of the context share one authority and never change it.
  std::shared_ptr<const permissions::Authority> authority;
  std::shared_ptr<const assets::AssetTable> assets;
};

// Builds the whole context. Fails only when a built-in value does not parse.
std::expected<AppContext, std::string> build_app_config(assets::AssetTable table);

}  // namespace quill::config
