#include "lib/grants.hpp"

#include <span>
#include <string>

namespace zerkavo {

namespace {

using namespace std::string_view_literals;

struct GrantedGroup {
  std::string_view group;
  std::span<const std::string_view> commands;
};

constexpr std::array APP{"bundle_type"sv, "identifier"sv, "name"sv, "register_listener"sv, "remove_listener"sv,
                         "supports_multiple_windows"sv, "version"sv, "shell_version"sv};
constexpr std::array DIALOG{"message"sv, "open"sv, "save"sv};
constexpr std::array EVENT{"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array IMAGE{"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array MENU{"append"sv,
                          "create_default"sv,
                          "get"sv,
                          "insert"sv,
                          "is_checked"sv,
                          "is_enabled"sv,
                          "items"sv,
                          "new"sv,
                          "popup"sv,
                          "prepend"sv,
                          "remove"sv,
                          "remove_at"sv,
                          "set_accelerator"sv,
                          "set_as_app_menu"sv,
                          "set_as_help_menu_for_nsapp"sv,
                          "set_as_window_menu"sv,
                          "set_as_windows_menu_for_nsapp"sv,
                          "set_checked"sv,
                          "set_enabled"sv,
                          "set_icon"sv,
                          "set_text"sv,
                          "text"sv};
constexpr std::array OPENER{"open_url"sv, "reveal_item_in_dir"sv};
constexpr std::array PATH{"basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv,
                          "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};
constexpr std::array PROCESS{"exit"sv, "restart"sv};
constexpr std::array RESOURCES{"close"sv};
constexpr std::array SHELL{"open"sv};
constexpr std::array TRAY{"get_by_id"sv,
                          "new"sv,
                          "remove_by_id"sv,
                          "set_icon"sv,
                          "set_icon_as_template"sv,
                          "set_icon_with_as_template"sv,
                          "set_menu"sv,
                          "set_show_menu_on_left_click"sv,
                          "set_temp_dir_path"sv,
                          "set_title"sv,
                          "set_tooltip"sv,
                          "set_visible"sv};
constexpr std::array UPDATER{"check"sv, "download"sv, "download_and_install"sv, "install"sv};
constexpr std::array WEBVIEW{"get_all_webviews"sv, "internal_toggle_devtools"sv, "webview_position"sv,
                             "webview_size"sv};
// Read-only queries, and the toggle between maximized and normal.
constexpr std::array WINDOW{"activity_name"sv,
                            "available_monitors"sv,
                            "current_monitor"sv,
                            "cursor_position"sv,
                            "get_all_windows"sv,
                            "inner_position"sv,
                            "inner_size"sv,
                            "internal_toggle_maximize"sv,
                            "is_always_on_top"sv,
                            "is_closable"sv,
                            "is_decorated"sv,
                            "is_enabled"sv,
                            "is_focused"sv,
                            "is_fullscreen"sv,
                            "is_maximizable"sv,
                            "is_maximized"sv,
                            "is_minimizable"sv,
                            "is_minimized"sv,
                            "is_resizable"sv,
                            "is_visible"sv,
                            "monitor_from_point"sv,
                            "outer_position"sv,
                            "outer_size"sv,
                            "primary_monitor"sv,
                            "scale_factor"sv,
                            "scene_identifier"sv,
                            "theme"sv,
                            "title"sv};

// The default grant set of the shell's core groups and of the five plugins, by group.
constexpr std::array GROUPS{
    GrantedGroup{"app", APP},         GrantedGroup{"dialog", DIALOG},   GrantedGroup{"event", EVENT},
    GrantedGroup{"image", IMAGE},     GrantedGroup{"menu", MENU},       GrantedGroup{"opener", OPENER},
    GrantedGroup{"path", PATH},       GrantedGroup{"process", PROCESS}, GrantedGroup{"resources", RESOURCES},
    GrantedGroup{"shell", SHELL},     GrantedGroup{"tray", TRAY},       GrantedGroup{"updater", UPDATER},
    GrantedGroup{"webview", WEBVIEW}, GrantedGroup{"window", WINDOW},
};

}  // namespace

shell::GrantTable main_window_grants() {
  shell::GrantTable table;
  const shell::Grant main_window{.local_only = true, .window_labels = {"main"}, .webview_labels = {}};
  for (const auto& granted : GROUPS) {
    for (std::string_view command : granted.commands) {
      table.commands["plugin:" + std::string(granted.group) + "|" + std::string(command)] = {main_window};
    }
  }
  table.url_scopes["opener"] =
      shell::UrlScope{.allow = {OPENER_ALLOWED_URLS.begin(), OPENER_ALLOWED_URLS.end()}, .deny = {}};
  return table;
}

}  // namespace zerkavo
