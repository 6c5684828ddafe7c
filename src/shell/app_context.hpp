#pragma once
// The application's compiled-in description, built once at start and kept by the shell.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/asset_table.hpp"
#include "shell/grants.hpp"
#include "shell/url.hpp"
#include "version/version.hpp"

namespace zerkavo::shell {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// One window and its web view. Sizes are logical pixels; unset limits mean none.
struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the page files, loaded from the application's origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  // Shown by the window and the web view until the page paints its own.
  std::optional<Rgba> background_color;
  bool devtools = false;
  bool zoom_hotkeys_enabled = false;
  // An incognito web view keeps no web storage across restarts.
  bool incognito = false;
  bool javascript_disabled = false;
};

// Pixels of a window icon: rows top to bottom, red, green, blue, alpha.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  unsigned width = 0;
  unsigned height = 0;
};

struct PackageInfo {
  std::string name;  // display name
  SemVer version;
  std::string authors;
  std::string description;
  std::string source_name;  // the package's name in its sources
};

struct AppContext {
  std::string product_name;
  std::string identifier;  // reverse-domain name; also names the web view's data folder
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  Url dev_server_url;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugin_config = nlohmann::json::object();  // per plugin name
  WindowIcon default_window_icon;
  AssetTable assets;
  // The grants of the shell's built-in commands; nothing changes them while the program runs.
  GrantTable grants;
};

}  // namespace zerkavo::shell
