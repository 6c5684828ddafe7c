#pragma once
// The grants of the window "main": what its page may call of the shell's built-in commands.

#include <array>
#include <string_view>

#include "shell/grants.hpp"

namespace zerkavo {

// The opener's URL allow list.
inline constexpr std::array<std::string_view, 4> OPENER_ALLOWED_URLS{"mailto:*", "tel:*", "http://*", "https://*"};

// One grant per command: local pages only, the window labelled "main".
shell::GrantTable main_window_grants();

}  // namespace zerkavo
