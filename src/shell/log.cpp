#include "shell/log.hpp"

#include "shell/platform.hpp"
#include "text/text.hpp"

namespace zerkavo::shell {

namespace detail {
std::atomic<std::uint32_t> log_filter_generation{0};
}  // namespace detail

namespace {

std::atomic<LogSink> installed_sink{nullptr};
std::atomic<LogFilterCheck> installed_filter{nullptr};
std::atomic<LogLevel> installed_max{LogLevel::off};

}  // namespace

std::string page_text_for_log(std::string_view text, std::size_t max_bytes) {
  std::string shown;
  std::size_t at = 0;
  while (at < text.size() && at < max_bytes) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      if (byte == '\\') shown += '\\';
      shown += static_cast<char>(byte);
      ++at;
      continue;
    }
    const Utf8Sequence sequence = next_utf8_sequence(text.substr(at));
    if (byte < 0x80 || !sequence.well_formed) {
      switch (byte) {
        case '\n': shown += "\\n"; break;
        case '\r': shown += "\\r"; break;
        case '\t': shown += "\\t"; break;
        default: shown += fmt::format("\\x{:02x}", byte);
      }
      ++at;
    } else if (sequence.code_point < 0xa0 || sequence.code_point == 0x2028 || sequence.code_point == 0x2029) {
      // C1 controls and the line and paragraph separators end lines in some viewers.
      shown += fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(sequence.code_point));
      at += sequence.length;
    } else {
      shown.append(text.substr(at, sequence.length));
      at += sequence.length;
    }
  }
  if (at < text.size()) shown += fmt::format("… ({} bytes)", text.size());
  return shown;
}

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
