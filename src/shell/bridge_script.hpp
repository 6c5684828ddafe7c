#pragma once
// The page side of the native channel, injected into every document before its own scripts.

#include <string>
#include <string_view>

namespace zerkavo::shell {

// The name of the web view's message handler the page's calls travel through.
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "zerkavo";

// Defines `window.__ZERKAVO_BRIDGE__`: `invoke`, the callback registry and `dispatch`, with the
// invoke key. The key must be hexadecimal text; nothing else is ever put into script text.
std::string bridge_init_script(std::string_view invoke_key);

// The fixed function body that hands the page one callback's data: the arguments `id` (number)
// and `message` (JSON text) are passed as data, never as script.
inline constexpr std::string_view BRIDGE_DISPATCH_BODY =
    "const bridge = window.__ZERKAVO_BRIDGE__; if (bridge) bridge.dispatch(id, message);";

}  // namespace zerkavo::shell
