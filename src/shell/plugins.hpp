#pragma once
// The shell's plugins: opening links, opening with the system, message dialogs and the process's
// exit and restart.

#include "shell/command_gate.hpp"

namespace zerkavo::shell {

// `open_url` for URLs within the opener's allow list.
Plugin opener_plugin();
// `open` for links matching the shell's default pattern.
Plugin shell_plugin();
// `message` as a native message dialog.
Plugin dialog_plugin();
// `exit` and `restart`.
Plugin process_plugin();

// Links the shell's `open` command accepts by default: mail, phone and web links.
inline constexpr const char* SHELL_OPEN_PATTERN = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace zerkavo::shell
