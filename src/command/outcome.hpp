#pragma once
// What a command's body hands back to the dispatcher: a JSON result or the one error text.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "command/arguments.hpp"
#include "error/launcher_error.hpp"

namespace zerkavo {

// The result keeps its members in the order they were written (see ReplyValue).
using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

inline std::unexpected<std::string> reject(const InvalidArgs& error) { return std::unexpected(error.text()); }
inline std::unexpected<std::string> reject(const LauncherError& error) { return std::unexpected(error.display()); }

}  // namespace zerkavo
