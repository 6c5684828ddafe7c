#pragma once

namespace zerkavo {

// Starts the launcher and runs it until the application quits; never returns.
[[noreturn]] void run();

}  // namespace zerkavo
