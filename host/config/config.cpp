/*
 * Assembles the application context from built-in constants. build_app_config fills the
 * configuration, package data, permission manifests, authority, default icon and asset table in
 * one pass. It fails only when the development server address, the version text or the permission
 * table does not parse, each failure carrying a prefix that names the value.
 */
#include <glib.h>

#include "config/constants.hpp"
#include "config/context.hpp"
#include "core/handle.hpp"
#include "permissions/build_authority.hpp"

namespace quill::config {
namespace {

// The single main window, centred, with an overlaid title bar and a hidden title; file drops are
// turned off.
WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(product_name);
  w.width = 1440;
  w.height = 900;
  w.min_width = 1024;
  w.min_height = 600;
  w.center = true;
  w.title_bar_style = "Overlay";
  w.hidden_title = true;
  w.drag_drop_enabled = false;
  return w;
}

// Parses with GLib's URI parser and returns its normalised string form; a parse failure reports
// GLib's error text.
std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
  g_error_ptr error;
  g_uri_ptr uri(g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, error.out()));
  if (!uri) return std::unexpected(error_text(error));
  g_char_ptr normalised(g_uri_to_string(uri.get()));
  return std::string(normalised.get());
}

// A quill nib on paper: the default window icon, drawn once.
std::array<std::uint8_t, icon_size * icon_size * 4> default_icon() {
  std::array<std::uint8_t, icon_size * icon_size * 4> px{};
  for (int y = 0; y < icon_size; ++y) {
    for (int x = 0; x < icon_size; ++x) {
      // Rows are laid out in order and each pixel takes 4 bytes; for example pixel (3,1) starts at
      // byte (1*32+3)*4 = 140.
      auto* p = &px[(y * icon_size + x) * 4];
      bool border = x < 2 || y < 2 || x >= icon_size - 2 || y >= icon_size - 2;
      // The nib is a diamond around (15,15): x+y within 26..34 and x−y within −4..4. For example,
      // (15,15) is nib, (0,0) is border and (10,10) is paper, since its x+y of 20 is below 26.
      bool nib = x + y >= 26 && x + y <= 34 && x - y >= -4 && x - y <= 4;
      if (nib) {
        // The three colours are RGBA and fully opaque; the nib test comes first, so it wins over
        // the border.
        p[0] = 0x2b, p[1] = 0x3a, p[2] = 0x55, p[3] = 0xff;
      } else if (border) {
        p[0] = 0xc9, p[1] = 0x8b, p[2] = 0x5a, p[3] = 0xff;
      } else {
        p[0] = 0xf7, p[1] = 0xf1, p[2] = 0xe6, p[3] = 0xff;
      }
    }
  }
  return px;
}

// Every manifest has the same form: its name and an empty permission list.
json manifest_for(std::string_view name) { return json{{"name", std::string(name)}, {"permissions", json::array()}}; }

}  // namespace

std::expected<AppContext, std::string> build_app_config(assets::AssetTable table) {
  AppContext ctx;
  auto& c = ctx.config;

  c.product_name = std::string(product_name);
  c.version = std::string(version_text);
  c.identifier = std::string(identifier);

  c.windows.push_back(main_window());

  c.release_policy = std::string(release_policy);
  c.development_policy = std::string(development_policy);

  auto dev_url = parse_absolute_url(dev_server_address);
  if (!dev_url) return std::unexpected("development server address: " + dev_url.error());
  c.dev_server_url = *dev_url;

  c.frontend_dir = std::string(frontend_folder);
  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
  c.packaging.minimum_system_version = "10.13";
  c.packaging.dmg_width = 660;
  c.packaging.dmg_height = 400;
  c.packaging.dmg_app_x = 180;
  c.packaging.dmg_app_y = 170;
  c.packaging.dmg_link_x = 480;
  c.packaging.dmg_link_y = 170;

  c.plugins = json::object();
  c.plugins["fs"] = json{{"requireLiteralLeadingDot", false}};
  json endpoints = json::array();
  for (auto e : update_endpoints) endpoints.push_back(std::string(e));
  c.plugins["updater"] = json{{"endpoints", std::move(endpoints)}, {"pubkey", std::string(update_pubkey)}};

  ctx.package.name = std::string(product_name);
  // The version text must parse as a semantic version, or the whole build fails.
  auto version = update::SemVer::parse(version_text);
  if (!version) return std::unexpected("package version: " + version.error());
  ctx.package.version = *version;
  ctx.package.description = "Quillory: sewing pattern drafting from measurements";
  ctx.package.package_name = "quillory";
  ctx.package.authors = "Kestrelbyte <hello@kestrelbyte.com>";

  for (auto name : permission_manifest_names) ctx.permission_manifests.emplace(std::string(name), manifest_for(name));

  auto authority = permissions::build_authority();
  if (!authority) return std::unexpected("permission table: " + authority.error());
  ctx.authority = std::move(*authority);

  ctx.default_icon = default_icon();
  // The asset table is copied into a shared constant, so later copies of the context share one
  // table.
  ctx.assets = std::make_shared<const assets::AssetTable>(table);
  return ctx;
}

}  // namespace quill::config
