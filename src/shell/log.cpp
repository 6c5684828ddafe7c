#include "shell/log.hpp"

#include "shell/platform.hpp"

namespace zerkavo::shell {

namespace detail {
std::atomic<std::uint32_t> log_filter_generation{0};
}  // namespace detail

namespace {

std::atomic<LogSink> installed_sink{nullptr};
std::atomic<LogFilterCheck> installed_filter{nullptr};
std::atomic<LogLevel> installed_max{LogLevel::off};

}  // namespace

bool install_log_sink(LogSink sink, LogFilterCheck filter, LogLevel max_level) {
  LogSink expected = nullptr;
  if (sink == nullptr || filter == nullptr || !installed_sink.compare_exchange_strong(expected, sink)) return false;
  // The filter before its generation, the generation before the maximum: whoever sees a level
  // enabled sees the filter that decides it.
  installed_filter.store(filter, std::memory_order_release);
  detail::log_filter_generation.fetch_add(1, std::memory_order_acq_rel);
  installed_max.store(max_level, std::memory_order_release);
  platform::route_platform_logs();
  return true;
}

bool log_level_enabled(LogLevel level) {
  return level != LogLevel::off && level >= installed_max.load(std::memory_order_acquire);
}

bool log_enabled(LogLevel level, std::string_view target) {
  if (!log_level_enabled(level)) return false;
  LogFilterCheck filter = installed_filter.load(std::memory_order_acquire);
  return filter != nullptr && filter(level, target);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (log_enabled(level, target)) write_enabled_record(level, target, message);
}

void write_enabled_record(LogLevel level, std::string_view target, std::string_view message) {
  if (LogSink sink = installed_sink.load(std::memory_order_acquire)) sink(level, target, message);
}

bool LogCallSite::ask_filter(LogLevel level, std::string_view target, std::uint32_t generation) {
  if (generation == 0) return false;
  LogFilterCheck filter = installed_filter.load(std::memory_order_acquire);
  bool verdict = filter != nullptr && filter(level, target);
  verdict_.store(generation << 1 | (verdict ? 1u : 0u), std::memory_order_relaxed);
  return verdict;
}

}  // namespace zerkavo::shell
