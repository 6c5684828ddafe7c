#pragma once
// The key the page's bridge proves its calls with.

#include <string>

namespace zerkavo::shell {

// 256 random bits from the system's generator, as 64 lower-case hexadecimal digits.
std::string make_invoke_key();

}  // namespace zerkavo::shell
