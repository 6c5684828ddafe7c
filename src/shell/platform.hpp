#pragma once
// What the shell's core needs from its platform back end. Each back end implements these in its
// own files; nothing here names a platform type.

#include <expected>
#include <functional>
#include <string>

namespace zerkavo::shell {
class Window;
struct MessageDialog;
}  // namespace zerkavo::shell

namespace zerkavo::shell::platform {

// Hands the platform's own log records (with their domains as targets) to the shell's facade.
// Called once, when the facade gets its destination.
void route_platform_logs();

// Asks the main thread's event loop to run the main-thread queue soon. Callable from any thread.
void wake_main_loop();

// Hands a URL to the system's default application for it.
std::expected<void, std::string> open_with_system(const std::string& uri);

// A modal message on `parent` (none: on its own); `closed` runs on the main thread with the label
// of the button that closed it.
void show_message_dialog(Window* parent, const MessageDialog& dialog, std::function<void(std::string)> closed);

}  // namespace zerkavo::shell::platform
