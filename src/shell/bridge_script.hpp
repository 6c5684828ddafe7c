#pragma once
// The page side of the native channel, in two halves injected into each top-level document
// before its own scripts: the page's bridge in the page's script world, and the half that holds
// the invoke key and reaches the message handler in a script world of the shell's own, which no
// page script and no frame can enter.

#include <string>
#include <string_view>

namespace zerkavo::shell {

// The name of the web view's message handler the page's calls travel through.
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "zerkavo";

// The script world of the handler and of the half with the key.
inline constexpr std::string_view BRIDGE_WORLD_NAME = "zerkavo-shell";

// Defines `window.__ZERKAVO_BRIDGE__` in the page's world: `invoke`, the callback registry and
// `dispatch`. It holds no key; each call goes to the shell's world as JSON text on a document
// event, and its answer comes back the same way.
std::string_view bridge_page_script();

// The shell world's half: takes each call off the document, adds the invoke key and posts it to
// the handler. The key must be hexadecimal text; nothing else is ever put into script text.
std::string bridge_channel_script(std::string_view invoke_key);

// The fixed function body that hands the page one callback's data: the arguments `id` (number)
// and `message` (JSON text) are passed as data, never as script.
inline constexpr std::string_view BRIDGE_DISPATCH_BODY =
    "const bridge = window.__ZERKAVO_BRIDGE__; if (bridge) bridge.dispatch(id, message);";

}  // namespace zerkavo::shell
