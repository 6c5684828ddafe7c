#include "shell/log.hpp"

#include <atomic>

#include "shell/platform.hpp"

namespace zerkavo::shell {

namespace {

std::atomic<LogSink> installed_sink{nullptr};
std::atomic<LogLevel> installed_max{LogLevel::off};

}  // namespace

bool install_log_sink(LogSink sink, LogLevel max_level) {
  LogSink expected = nullptr;
  if (sink == nullptr || !installed_sink.compare_exchange_strong(expected, sink)) return false;
  installed_max.store(max_level, std::memory_order_release);
  platform::route_platform_logs();
  return true;
}

bool log_level_enabled(LogLevel level) {
  return level != LogLevel::off && level >= installed_max.load(std::memory_order_acquire);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_level_enabled(level)) return;
  if (LogSink sink = installed_sink.load(std::memory_order_acquire)) sink(level, target, message);
}

}  // namespace zerkavo::shell
