#include "lib/config.hpp"

#include <algorithm>
#include <cctype>

#include "error/fatal.hpp"
#include "lib/grants.hpp"

namespace zerkavo {

const shell::WindowConfig MAIN_WINDOW = [] {
  shell::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(PRODUCT_NAME);
  window.width = 1200;
  window.height = 800;
  window.min_width = 1000;
  window.min_height = 680;
  window.resizable = true;
  window.background_color = shell::Rgba{30, 30, 30, 255};
  window.devtools = false;
  window.zoom_hotkeys_enabled = false;
  window.incognito = false;
  return window;
}();

nlohmann::json updater_config() {
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({UPDATE_FEED_URL})},
      {"pubkey", std::string(UPDATE_PUBLIC_KEY)},
      {"windows", {{"installMode", "passive"}}},
  };
}

namespace {

// Labels address windows in the grants: letters, digits, "-", "/", ":" and "_".
bool valid_window_label(std::string_view label) {
  return !label.empty() && std::ranges::all_of(label, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace

shell::AppContext build_context(const shell::AssetTable& assets) {
  auto version = parse_semver(APP_VERSION);
  if (!version) fatal("the compiled-in version is not a semantic version");
  auto dev_server = shell::parse_url(DEV_SERVER_URL);
  if (!dev_server) fatal("the compiled-in development server address is not a URL");
  if (!valid_window_label(MAIN_WINDOW.label)) fatal("the compiled-in window label is not a valid label");

  shell::AppContext context;
  context.product_name = std::string(PRODUCT_NAME);
  context.identifier = std::string(APP_IDENTIFIER);
  context.version = std::string(APP_VERSION);
  context.package = shell::PackageInfo{std::string(PRODUCT_NAME), *version, std::string(PACKAGE_AUTHORS),
                                       std::string(PACKAGE_DESCRIPTION), std::string(PACKAGE_SOURCE_NAME)};
  context.windows = {MAIN_WINDOW};
  context.dev_server_url = *dev_server;
  context.frontend_dir = std::string(FRONTEND_DIR);
  context.bundle_icons.assign(BUNDLE_ICONS.begin(), BUNDLE_ICONS.end());
  context.plugin_config = nlohmann::json{{"updater", updater_config()}};
  context.default_window_icon = shell::WindowIcon{DEFAULT_WINDOW_ICON, DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE};
  context.assets = assets;
  context.grants = main_window_grants();
  return context;
}

}  // namespace zerkavo
