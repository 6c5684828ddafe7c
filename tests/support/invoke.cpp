#include "support/invoke.hpp"

#include <stdexcept>

namespace zerkavo::testing {

namespace {

nlohmann::json parse_line(const std::string& line) {
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error("zerkavo-invoke printed a line that is not JSON: " + line);
  return value;
}

InvokeResult parse(const ProcessResult& process, std::vector<nlohmann::json> earlier_lines = {}) {
  InvokeResult result;
  result.exit_code = process.exit_code;
  result.err = process.err;
  result.lines = std::move(earlier_lines);
  for (const auto& line : split_lines(process.out)) result.lines.push_back(parse_line(line));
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

LiveInvoke::LiveInvoke(std::map<std::string, std::optional<std::string>> env, std::optional<unsigned> uid)
    : process_(ProcessSpec{{ZERKAVO_INVOKE_PATH}, std::move(env), {}, uid}) {}

void LiveInvoke::send(const nlohmann::json& id, const std::string& command, const nlohmann::json& args) {
  process_.write(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n");
}

bool LiveInvoke::wait_for(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto line = process_.read_line(left);
    if (!line) return false;
    lines_.push_back(parse_line(*line));
    if (match(lines_.back())) return true;
  }
}

InvokeResult LiveInvoke::finish() { return parse(process_.finish(), std::move(lines_)); }

std::function<bool(const nlohmann::json&)> is_answer_to(const nlohmann::json& id) {
  return [id](const nlohmann::json& line) { return !line.contains("event") && line.value("id", nlohmann::json()) == id; };
}

std::function<bool(const nlohmann::json&)> is_progress(const std::string& bundle_id, const std::string& phase) {
  return [bundle_id, phase](const nlohmann::json& line) {
    return line.contains("event") && line["payload"].value("bundleId", "") == bundle_id &&
           line["payload"].value("phase", "") == phase;
  };
}

}  // namespace zerkavo::testing
