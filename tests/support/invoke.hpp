#pragma once
// Runs the command runner `zerkavo-invoke` and reads its output lines as JSON.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace zerkavo::testing {

struct InvokeResult {
  int exit_code = -1;
  std::vector<nlohmann::json> lines;  // every output line, parsed
  std::string err;
  // The last line's answer: {"ok": …} or {"error": …}.
  const nlohmann::json& answer() const { return lines.back(); }
  std::vector<nlohmann::json> events() const;
};

InvokeResult invoke(const std::string& command, const std::optional<nlohmann::json>& args = std::nullopt,
                    std::map<std::string, std::optional<std::string>> env = {},
                    std::optional<unsigned> uid = std::nullopt);
// The line-per-request form: each request is one line of standard input.
InvokeResult invoke_lines(const std::vector<std::string>& input_lines,
                          std::map<std::string, std::optional<std::string>> env = {});

}  // namespace zerkavo::testing
