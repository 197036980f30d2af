// The application context as start-up gets it from the built-in configuration.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/constants.hpp"
#include "config/context.hpp"

using quill::json;
using quill::config::AppContext;

namespace {

// Builds the application context once for the whole suite from the embedded asset table, so every
// test reads the same shared, read-only context.
class BuiltInContext : public testing::Test {
 protected:
  // Runs once before the suite's first test; if the build fails, the assertion reports the
  // builder's error text.
  static void SetUpTestSuite() {
    // The table is kept in a static field because the asset test checks that the context points at
    // this table's entry storage.
    table = quill::assets::embedded_asset_table();
    auto made = quill::config::build_app_config(table);
    ASSERT_TRUE(made.has_value()) << made.error();
    // The built context is moved onto the heap and stays owned by the suite until
    // TearDownTestSuite deletes it.
    context = new AppContext(std::move(*made));
  }
  static void TearDownTestSuite() { delete context; }
  static inline quill::assets::AssetTable table;
  static inline AppContext* context = nullptr;
};

// Joins each row's words with single spaces and the rows with "; ", putting the separator only
// between rows. For example, {{"a","b"},{"c"}} gives "a b; c", and an empty list gives "".
std::string directives(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " " : "") + row[i];
  }
  return out;
}

// GLib decodes the text into a new buffer. Exactly n bytes are copied into the string, so zero
// bytes are kept, and then the GLib buffer is freed.
std::string decode_base64(const std::string& text) {
  gsize n = 0;
  guchar* raw = g_base64_decode(text.c_str(), &n);
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

// The package version is compared as a parsed SemVer value, not as text. The pre-release and build
// parts are then checked separately to be empty.
TEST_F(BuiltInContext, IdentityAndPackage) {
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "Quillory");
  EXPECT_EQ(c.version, "1.5.0");
  EXPECT_EQ(c.identifier, "com.kestrelbyte.drafting");
  const auto& p = context->package;
  EXPECT_EQ(p.name, "Quillory");
  EXPECT_EQ(p.version, (quill::update::SemVer{1, 5, 0, {}, {}}));
  EXPECT_TRUE(p.version.pre.empty() && p.version.build.empty());
  EXPECT_EQ(p.description, "Quillory: sewing pattern drafting from measurements");
  EXPECT_EQ(p.package_name, "quillory");
  EXPECT_FALSE(p.authors.empty());
  // The authors field must be a single line.
  EXPECT_EQ(p.authors.find('\n'), std::string::npos);
}

TEST_F(BuiltInContext, OneMainWindow) {
  // ASSERT stops the test before windows[0] is read when the count is not exactly one.
  ASSERT_EQ(context->config.windows.size(), 1u);
  const auto& w = context->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quillory");
  // Each size is compared as a pair, so a failure prints both numbers together.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1024, 600));
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.title_bar_style, "Overlay");
  EXPECT_TRUE(w.hidden_title);
  EXPECT_FALSE(w.drag_drop_enabled);
  // Everything else stays at the shell's defaults.
  EXPECT_TRUE(w.resizable && w.visible && w.focus && w.decorations);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.incognito);
}

// Each policy is compared as one whole string, so directive order, word order and separators all
// matter. The development policy adds the local wildcard-port origin to every fetch directive
// except default-src, and only its connect-src also gets the model origin and the local websocket.
TEST_F(BuiltInContext, BothPoliciesExactly) {
  using quill::config::assistant_origin, quill::config::web_service_origin, quill::config::model_api_origin;
  const std::string assistant(assistant_origin), web(web_service_origin), model(model_api_origin);
  // Every configured origin must be https, while the local entries are plain http on any port.
  for (const auto& origin : {assistant, web, model}) EXPECT_TRUE(origin.starts_with("https://")) << origin;
  const std::string local = "http://localhost:*";

  // The release connect-src allows only the assistant and web service origins; the model origin
  // appears only in the development policy.
  EXPECT_EQ(context->config.release_policy,
            directives({{"default-src", "'self'"},
                        {"script-src", "'self'"},
                        {"style-src", "'self'", "'unsafe-inline'"},
                        {"img-src", "'self'", "data:", "blob:"},
                        {"font-src", "'self'"},
                        {"connect-src", "'self'", "ipc:", "http://ipc.localhost", assistant, web},
                        {"worker-src", "'self'"},
                        {"object-src", "'none'"},
                        {"base-uri", "'none'"},
                        {"form-action", "'none'"}}));
  EXPECT_EQ(context->config.development_policy, directives({{"default-src", "'self'"},
                                                            {"script-src", "'self'", local},
                                                            {"style-src", "'self'", "'unsafe-inline'", local},
                                                            {"img-src", "'self'", "data:", "blob:", local},
                                                            {"font-src", "'self'", local},
                                                            {"connect-src", "'self'", "ipc:", "http://ipc.localhost",
                                                             model, assistant, web, local, "ws://localhost:*"},
                                                            {"worker-src", "'self'", local},
                                                            {"object-src", "'none'"},
                                                            {"base-uri", "'none'"},
                                                            {"form-action", "'none'"}}));
}

TEST_F(BuiltInContext, DevelopmentBuildAndPackaging) {
  const auto& c = context->config;
  EXPECT_EQ(c.dev_server_url, "http://localhost:5173/");
  EXPECT_EQ(c.frontend_dir, "../dist");
  // The icon paths are compared as a vector, so their order is checked as well as their content.
  EXPECT_EQ(c.packaging.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                         "icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(c.packaging.minimum_system_version, "10.13");
  EXPECT_EQ(std::pair(c.packaging.dmg_width, c.packaging.dmg_height), std::pair(660, 400));
  EXPECT_EQ(std::pair(c.packaging.dmg_app_x, c.packaging.dmg_app_y), std::pair(180, 170));
  EXPECT_EQ(std::pair(c.packaging.dmg_link_x, c.packaging.dmg_link_y), std::pair(480, 170));
}

// The plugin settings must appear exactly as fs then updater, in iteration order, with no other
// keys.
TEST_F(BuiltInContext, ServiceSettingsInOrder) {
  const json& plugins = context->config.plugins;
  std::vector<std::string> names;
  for (const auto& [name, value] : plugins.items()) names.push_back(name);
  ASSERT_EQ(names, (std::vector<std::string>{"fs", "updater"}));
  // dump() without an indent produces the compact form, so the fs settings must be exactly this
  // one key with no spaces.
  EXPECT_EQ(plugins["fs"].dump(), R"({"requireLiteralLeadingDot":false})");

  const json& updater = plugins["updater"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  ASSERT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

  const json& endpoints = updater["endpoints"];
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 2u);
  const std::string first = endpoints[0].get<std::string>(), second = endpoints[1].get<std::string>();
  const std::string first_path = "/release/latest-quillory.json", second_path = "/release/latest.json";
  EXPECT_TRUE(first.starts_with("https://") && first.ends_with(first_path)) << first;
  EXPECT_TRUE(second.starts_with("https://") && second.ends_with(second_path)) << second;
  const auto host = [](const std::string& url, std::size_t path) { return url.substr(8, url.size() - 8 - path); };
  // The two endpoints must point at different hosts.
  EXPECT_NE(host(first, first_path.size()), host(second, second_path.size()));

  // A minisign public key file: a comment line, then "Ed" with the key id and a 32-byte key.
  const std::string pubkey = updater["pubkey"].get<std::string>();
  // 152 base64 characters decode to at most 114 bytes, and the value must contain no line breaks.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find_first_of("\r\n"), std::string::npos);
  // The outer base64 wraps a small text file. Its first line is the comment, and everything after
  // the first newline is the encoded key line.
  const std::string file = decode_base64(pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  std::string key_line = file.substr(line_end + 1);
  // A trailing newline is dropped so that only the base64 text reaches the second decode.
  if (key_line.ends_with('\n')) key_line.pop_back();
  const std::string key = decode_base64(key_line);
  // Under the layout in the comment above, 42 bytes leaves 8 for the key id, between the two-byte
  // "Ed" prefix and the 32-byte key.
  EXPECT_EQ(key.size(), 42u);
  EXPECT_TRUE(key.starts_with("Ed"));
}

TEST_F(BuiltInContext, IconManifestsAuthorityAndAssets) {
  // The icon is read as 4-byte pixels, so 4096 bytes make 1024 pixels. The loop looks at every
  // fourth byte, starting at index 3, and needs at least one that is nonzero.
  EXPECT_EQ(context->default_icon.size(), 4096u);
  bool opaque = false;
  for (std::size_t i = 3; i < context->default_icon.size(); i += 4) opaque |= context->default_icon[i] != 0;
  EXPECT_TRUE(opaque) << "the icon has no visible pixel";

  std::vector<std::string> names;
  // The manifest names must come out in exactly this order, and the list has no extra names or
  // missing ones.
  for (const auto& [name, manifest] : context->permission_manifests) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                             "fs", "log", "opener", "process", "updater"}));
  EXPECT_NE(context->authority, nullptr);
  ASSERT_NE(context->assets, nullptr);
  // Equal data pointers show that the context refers to the table's entries rather than holding
  // its own copy.
  EXPECT_EQ(context->assets->entries.data(), table.entries.data());
  EXPECT_EQ(context->assets->entries.size(), table.entries.size());
}

}  // namespace
