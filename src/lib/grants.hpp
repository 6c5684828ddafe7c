#pragma once
// The grants of the window "main": what its page may call of the shell's built-in commands.

#include <array>
#include <span>
#include <string_view>

#include "shell/grants.hpp"

namespace zerkavo {

struct GrantedGroup {
  std::string_view group;
  std::span<const std::string_view> commands;
};

// The default grant set of the shell's core groups and of the five plugins, by group.
std::span<const GrantedGroup> main_window_granted_groups();

// The opener's URL allow list.
inline constexpr std::array<std::string_view, 4> OPENER_ALLOWED_URLS{"mailto:*", "tel:*", "http://*", "https://*"};

// One grant per command: local pages only, the window labelled "main".
shell::GrantTable main_window_grants();

}  // namespace zerkavo
