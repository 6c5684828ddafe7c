#include "lib/logging.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "error/fatal.hpp"
#include "text/text.hpp"

namespace zerkavo {

namespace {

constexpr std::array<std::string_view, 6> LEVEL_NAMES{"trace", "debug", "info", "warn", "error", "off"};

std::optional<LogLevel> level_from_name(std::string_view name) {
  for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
    std::string_view known = LEVEL_NAMES[i];
    if (name.size() == known.size() &&
        std::ranges::equal(name, known, [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return static_cast<LogLevel>(i);
    }
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

// "level", "target=level", or a bare target, which enables every level for it.
std::expected<LogDirective, std::string> parse_directive(std::string_view piece) {
  std::size_t equals = piece.find('=');
  if (equals == std::string_view::npos) {
    if (auto level = level_from_name(piece)) return LogDirective{std::nullopt, *level};
    if (valid_target(piece)) return LogDirective{std::string(piece), LogLevel::trace};
    return std::unexpected("invalid target `" + std::string(piece) + "`");
  }
  std::string_view target = piece.substr(0, equals);
  std::string_view level_name = piece.substr(equals + 1);
  if (!valid_target(target)) return std::unexpected("invalid target `" + std::string(target) + "`");
  auto level = level_from_name(level_name);
  if (!level) return std::unexpected("invalid level name `" + std::string(level_name) + "`");
  return LogDirective{std::string(target), *level};
}

template <class OnBadPiece>
void parse_pieces(std::string_view text, std::vector<LogDirective>& out, OnBadPiece on_bad_piece) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view piece = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    auto directive = parse_directive(piece);
    if (!directive) {
      if (!on_bad_piece(piece, directive.error())) return;
      continue;
    }
    // A later directive for the same target replaces the earlier one.
    std::erase_if(out, [&](const LogDirective& known) { return known.target == directive->target; });
    out.push_back(std::move(*directive));
  }
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return spdlog::level::trace;
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::off: break;
  }
  return spdlog::level::off;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::trace;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warn;
    case spdlog::level::err:
    case spdlog::level::critical: return LogLevel::error;
    default: return LogLevel::off;
  }
}

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line = format_log_line(std::chrono::time_point_cast<std::chrono::system_clock::duration>(msg.time),
                                       from_spdlog(msg.level),
                                       std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                       std::string_view(msg.payload.data(), msg.payload.size()), colour_);
    dest.append(line.data(), line.data() + line.size());
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};

// Each line goes out whole in one write, so lines of different threads never interleave.
class StdoutLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      int error = errno;
      std::clearerr(stdout);
      spdlog::throw_spdlog_ex("could not write a log line to standard output", error);
    }
  }
  void flush_() override { std::fflush(stdout); }
};

// A logger whose records carry their own target in place of the logger's name.
class TargetLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;
  void write(LogLevel level, std::string_view target, std::string_view message) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                                 to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    sink_it_(msg);
  }
};

struct Installed {
  LogFilter filter;
  std::shared_ptr<TargetLogger> logger;
};

// Set once and kept for the process's lifetime.
std::atomic<Installed*> installed{nullptr};

bool shell_record_enabled(LogLevel level, std::string_view target) {
  const Installed* state = installed.load(std::memory_order_acquire);
  return state != nullptr && state->filter.enabled(level, target);
}

// The facade has asked shell_record_enabled before anything of the record was built.
void write_shell_record(LogLevel level, std::string_view target, std::string_view message) {
  if (Installed* state = installed.load(std::memory_order_acquire)) state->logger->write(level, target, message);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool ok = true;
  parse_pieces(text, filter.directives_, [&](std::string_view, const std::string&) { return ok = false; });
  if (!ok) return std::nullopt;
  return filter;
}

LogFilter LogFilter::parse_lenient(std::string_view text) {
  LogFilter filter;
  parse_pieces(text, filter.directives_, [](std::string_view piece, const std::string& reason) {
    std::fprintf(stderr, "ignoring `%.*s`: %s\n", static_cast<int>(piece.size()), piece.data(), reason.c_str());
    return true;
  });
  return filter;
}

LogFilter LogFilter::from_variable(const char* value) {
  if (value == nullptr || !is_valid_utf8(value)) return parse_lenient(DEFAULT_LOG_FILTER);
  if (auto filter = parse(value)) return *filter;
  return parse_lenient(DEFAULT_LOG_FILTER);
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  if (level == LogLevel::off) return false;
  const LogDirective* decisive = nullptr;
  for (const auto& directive : directives_) {
    if (!directive.target) {
      if (decisive == nullptr) decisive = &directive;
    } else if (target.starts_with(*directive.target) &&
               (decisive == nullptr || !decisive->target || directive.target->size() > decisive->target->size())) {
      decisive = &directive;
    }
  }
  return decisive != nullptr && decisive->level != LogLevel::off && level >= decisive->level;
}

LogLevel LogFilter::max_level() const {
  LogLevel most = LogLevel::off;
  for (const auto& directive : directives_) most = std::min(most, directive.level);
  return most;
}

bool colour_from_variable(const char* value) { return value == nullptr || value[0] == '\0' || !is_valid_utf8(value); }

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message, bool colour) {
  using namespace std::chrono;
  auto micros = time_point_cast<microseconds>(time);
  auto seconds = time_point_cast<std::chrono::seconds>(micros);
  if (seconds > micros) seconds -= std::chrono::seconds(1);  // times before 1970 round down
  std::time_t whole = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>((micros - seconds).count()));

  static constexpr std::array<std::string_view, 6> LABELS{"TRACE", "DEBUG", " INFO", " WARN", "ERROR", "  OFF"};
  static constexpr std::array<std::string_view, 6> COLOURS{"\x1b[35m", "\x1b[34m", "\x1b[32m",
                                                           "\x1b[33m", "\x1b[31m", ""};
  constexpr std::string_view DIM = "\x1b[2m";
  constexpr std::string_view RESET = "\x1b[0m";
  auto index = static_cast<std::size_t>(level);

  std::string line;
  line.reserve(64 + target.size() + message.size());
  if (colour) line += DIM;
  line += stamp;
  if (colour) line += RESET;
  line += ' ';
  if (colour) line += COLOURS[index];
  line += LABELS[index];
  if (colour) line += RESET;
  line += ' ';
  if (colour) line += DIM;
  line += target;
  line += ':';
  if (colour) line += RESET;
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void init_logging() {
  bool colour = colour_from_variable(std::getenv("NO_COLOR"));
  std::string variable(LOG_FILTER_VARIABLE);
  LogFilter filter = LogFilter::from_variable(std::getenv(variable.c_str()));

  auto sink = std::make_shared<StdoutLineSink>();
  sink->set_formatter(std::make_unique<LineFormatter>(colour));
  auto logger = std::make_shared<TargetLogger>(std::string(LAUNCHER_LOG_TARGET), sink);
  logger->set_level(spdlog::level::trace);  // the filter above decides
  logger->set_error_handler([](const std::string& error) {
    std::fprintf(stderr, "log line dropped: %s\n", error.c_str());
  });

  auto* state = new Installed{std::move(filter), logger};
  Installed* none = nullptr;
  if (!installed.compare_exchange_strong(none, state)) {
    delete state;
    fatal("Unable to install global subscriber: a global logger is already installed");
  }
  try {
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
  } catch (const spdlog::spdlog_ex& error) {
    fatal(std::string("Unable to install global subscriber: ") + error.what());
  }
  if (!shell::install_log_sink(&write_shell_record, &shell_record_enabled, state->filter.max_level())) {
    fatal("Unable to install global subscriber: a bridge for the shell's records is already installed");
  }
}

void write_log(LogLevel level, std::string_view target, std::string_view message) {
  Installed* state = installed.load(std::memory_order_acquire);
  if (state == nullptr || !state->filter.enabled(level, target)) return;
  state->logger->write(level, target, message);
}

}  // namespace zerkavo
