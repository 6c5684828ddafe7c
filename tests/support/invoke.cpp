#include "support/invoke.hpp"

#include <stdexcept>

namespace zerkavo::testing {

namespace {

InvokeResult parse(const ProcessResult& process) {
  InvokeResult result;
  result.exit_code = process.exit_code;
  result.err = process.err;
  for (const auto& line : split_lines(process.out)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) throw std::runtime_error("zerkavo-invoke printed a line that is not JSON: " + line);
    result.lines.push_back(std::move(value));
  }
  if (result.lines.empty()) throw std::runtime_error("zerkavo-invoke printed nothing; stderr: " + process.err);
  return result;
}

}  // namespace

std::vector<nlohmann::json> InvokeResult::events() const {
  std::vector<nlohmann::json> found;
  for (const auto& line : lines) {
    if (line.contains("event")) found.push_back(line);
  }
  return found;
}

InvokeResult invoke(const std::string& command, const std::optional<nlohmann::json>& args,
                    std::map<std::string, std::optional<std::string>> env, std::optional<unsigned> uid) {
  ProcessSpec spec;
  spec.argv = {ZERKAVO_INVOKE_PATH, command};
  if (args) spec.argv.push_back(args->dump());
  spec.env = std::move(env);
  spec.uid = uid;
  return parse(run_process(spec));
}

InvokeResult invoke_lines(const std::vector<std::string>& input_lines,
                          std::map<std::string, std::optional<std::string>> env) {
  ProcessSpec spec;
  spec.argv = {ZERKAVO_INVOKE_PATH};
  for (const auto& line : input_lines) spec.stdin_text += line + "\n";
  spec.env = std::move(env);
  return parse(run_process(spec));
}

}  // namespace zerkavo::testing
