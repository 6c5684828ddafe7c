#pragma once
// Runs the command runner `zerkavo-invoke` and reads its output lines as JSON.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/live_process.hpp"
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

// `zerkavo-invoke` in its line mode, kept running, so that a request can follow what it printed
// (a cancel request once a download has begun, for example).
class LiveInvoke {
 public:
  explicit LiveInvoke(std::map<std::string, std::optional<std::string>> env = {},
                      std::optional<unsigned> uid = std::nullopt);

  // Sends one request line: {"id": id, "cmd": command, "args": args}.
  void send(const nlohmann::json& id, const std::string& command, const nlohmann::json& args);
  // Reads output lines until one matches; every line read is kept. False when the output ended
  // or `timeout` passed first.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& match,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Ends the input, waits for every answer and the program's end: all lines, in order.
  InvokeResult finish();

 private:
  LiveProcess process_;
  std::vector<nlohmann::json> lines_;
};

// Matchers for LiveInvoke::wait_for.
std::function<bool(const nlohmann::json&)> is_answer_to(const nlohmann::json& id);
std::function<bool(const nlohmann::json&)> is_progress(const std::string& bundle_id, const std::string& phase);

}  // namespace zerkavo::testing
