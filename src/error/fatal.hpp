#pragma once
// Broken start-up steps and invariants: the message goes to standard error, and the process aborts
// at once without unwinding anything.

#include <source_location>
#include <string_view>

namespace zerkavo {

// "{message} at {file}:{line}:{column}".
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// For an invariant whose message names it well enough: "fatal: {message}", without a location.
struct WithoutLocation {};
inline constexpr WithoutLocation without_location{};
[[noreturn]] void fatal(std::string_view message, WithoutLocation);

}  // namespace zerkavo
