#pragma once
// What a command's body hands back to the dispatcher: a JSON result or the one error text.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "command/arguments.hpp"
#include "error/launcher_error.hpp"

namespace zerkavo {

using CommandOutcome = std::expected<nlohmann::json, std::string>;

inline std::unexpected<std::string> reject(const InvalidArgs& error) { return std::unexpected(error.text()); }
inline std::unexpected<std::string> reject(const LauncherError& error) { return std::unexpected(error.display()); }

}  // namespace zerkavo
