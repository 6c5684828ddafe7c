#pragma once
// Broken start-up steps and invariants: the message and where it came from go to standard
// error, and the process aborts at once without unwinding anything.

#include <source_location>
#include <string_view>

namespace zerkavo {

[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace zerkavo
