#pragma once
// The process-wide logger: one line a record on standard output, filtered by level and target.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.hpp"

namespace zerkavo {

using shell::LogLevel;

// The launcher's own target: its library's name.
inline constexpr std::string_view LAUNCHER_LOG_TARGET = "zerkavo_plugin_launcher_lib";
inline constexpr std::string_view DEFAULT_LOG_FILTER = "info,zerkavo_plugin_launcher_lib=debug";
// Where the filter is read from; "NO_COLOR" turns the colours off.
inline constexpr std::string_view LOG_FILTER_VARIABLE = "ZERKAVO_LOG";

struct LogDirective {
  std::optional<std::string> target;  // none: every target
  LogLevel level = LogLevel::trace;
};

class LogFilter {
 public:
  // A filter with no directives lets nothing through.
  LogFilter() = default;

  // Strict: none when any non-empty piece between commas is not a directive.
  static std::optional<LogFilter> parse(std::string_view text);
  // Lenient: pieces that do not parse are reported on standard error and skipped.
  static LogFilter parse_lenient(std::string_view text);
  // From the variable's value: unset or not UTF-8 gives the default; empty gives nothing at all;
  // a value with a bad piece is discarded whole in favour of the default.
  static LogFilter from_variable(const char* value);

  // The most specific directive whose target begins the record's target decides; the level-only
  // directive applies when none matches.
  bool enabled(LogLevel level, std::string_view target) const;
  // The most verbose level any directive enables; `off` when none enables anything.
  LogLevel max_level() const;

  const std::vector<LogDirective>& directives() const { return directives_; }

 private:
  std::vector<LogDirective> directives_;
};

// Whether the lines carry colour, from the value of NO_COLOR: unset, empty or not UTF-8 colours them.
bool colour_from_variable(const char* value);

// time (UTC, RFC 3339, microseconds), level, "target:", message, and a line end.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message, bool colour);

// Sets up the process-wide logger from the environment and routes the shell's and the
// platform's records through it. Fatal when a logger is already installed.
void init_logging();

// Both false or dropped until init_logging has run.
using shell::log_enabled;
void write_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace zerkavo
