#pragma once
// The launcher's compiled-in configuration: identity, package, the one window, build settings,
// packaging icons, self-update settings and the default window icon.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"
#include "shell/app_context.hpp"

namespace zerkavo {

inline constexpr std::string_view PRODUCT_NAME = "Zerkavo for Editor";
inline constexpr std::string_view APP_IDENTIFIER = "com.telm.zerkavo.launcher";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Adobe plugin launcher for Telm / Zerkavo";
inline constexpr std::string_view PACKAGE_AUTHORS = "Telm <support@telm.example>";
inline constexpr std::string_view PACKAGE_SOURCE_NAME = "zerkavo-plugin-launcher";

// Only a development build loads the page from here; this build serves its embedded files.
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";
// The page's build output, relative to the native sources; compiled in, never read at run time.
inline constexpr std::string_view FRONTEND_DIR = "../dist";

// For packaging; the running program reads none of them.
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS{
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

inline constexpr unsigned DEFAULT_WINDOW_ICON_SIZE = 32;
// 32 x 32 pixels, rows top to bottom, red, green, blue, alpha (generated from icons/32x32.rgba).
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON;

inline const std::string UPDATE_FEED_URL = std::string(SERVER_BASE_URL) + "/updater/launcher/latest.json";

// The window "main", loading "index.html" from the application's origin.
extern const shell::WindowConfig MAIN_WINDOW;

// The self-update settings, under the plugin configuration's "updater" member.
nlohmann::json updater_config();

// Every member of the configuration as one value, with the embedded page files. Fatal when a
// compiled-in value does not parse.
shell::AppContext build_context(const shell::AssetTable& assets);

}  // namespace zerkavo
