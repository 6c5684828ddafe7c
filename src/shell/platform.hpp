#pragma once
// What the shell's core needs from its platform back end. Each back end implements these in its
// own files; nothing here names a platform type.

namespace zerkavo::shell::platform {

// Hands the platform's own log records (with their domains as targets) to the shell's facade.
// Called once, when the facade gets its destination.
void route_platform_logs();

// Asks the main thread's event loop to run the main-thread queue soon. Callable from any thread.
void wake_main_loop();

}  // namespace zerkavo::shell::platform
