#pragma once
// The shell's logging facade: the shell's own records and those of the platform (GLib, GTK,
// WebKit) go through here to the one process-wide logger the application installs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zerkavo::shell {

// From most to least verbose; `off` enables nothing.
enum class LogLevel : std::uint8_t { trace, debug, info, warn, error, off };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);
// The destination's filter: whether a record of this level and target is written.
using LogFilterCheck = bool (*)(LogLevel level, std::string_view target);

// Installs the destination of every facade record with its filter, and starts routing the
// platform's records into it. `max_level` is the most verbose level the filter enables
// anywhere; records more verbose are dropped with one comparison. False when a destination is
// already installed.
bool install_log_sink(LogSink sink, LogFilterCheck filter, LogLevel max_level);

// One comparison against the installed maximum; false while nothing is installed.
bool log_level_enabled(LogLevel level);
// The maximum, then the installed filter; false while nothing is installed.
bool log_enabled(LogLevel level, std::string_view target);

// Writes a record whose level and target have not been checked yet.
void log_record(LogLevel level, std::string_view target, std::string_view message);
// Writes a record that log_enabled or a call site has already let through.
void write_enabled_record(LogLevel level, std::string_view target, std::string_view message);

// Text a page supplied, made fit for one record: control characters and backslashes escaped,
// bytes that are not UTF-8 shown as escapes, and at most `max_bytes` of it kept.
inline constexpr std::size_t PAGE_TEXT_LOG_LIMIT = 200;
std::string page_text_for_log(std::string_view text, std::size_t max_bytes = PAGE_TEXT_LOG_LIMIT);

namespace detail {
// Counts the installations of a filter; 0 while none is installed.
extern std::atomic<std::uint32_t> log_filter_generation;
}  // namespace detail

// The filter's verdict for one call site of a fixed level and target, kept together with the
// generation of the filter that gave it, so that a later filter is asked again.
class LogCallSite {
 public:
  bool enabled(LogLevel level, std::string_view target) {
    std::uint32_t generation = detail::log_filter_generation.load(std::memory_order_acquire);
    std::uint32_t cached = verdict_.load(std::memory_order_relaxed);
    if (generation != 0 && cached >> 1 == generation) return (cached & 1) != 0;
    return ask_filter(level, target, generation);
  }

 private:
  bool ask_filter(LogLevel level, std::string_view target, std::uint32_t generation);
  std::atomic<std::uint32_t> verdict_{0};  // generation << 1 | enabled; 0 before the first ask
};

// Uncached: the filter is asked on every call. ZERKAVO_SHELL_LOG is the cheaper form.
template <class... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(level, target)) return;
  write_enabled_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zerkavo::shell

// Logs one record of a constant level and target. Whether it is enabled is decided before the
// arguments are evaluated or formatted: the maximum level, then the verdict cached for this site.
#define ZERKAVO_SHELL_LOG(level, target, ...)                                                                  \
  do {                                                                                                   \
    constexpr ::zerkavo::shell::LogLevel zerkavo_log_level_ = (level);                                   \
    constexpr ::std::string_view zerkavo_log_target_ = (target);                                         \
    static ::zerkavo::shell::LogCallSite zerkavo_log_site_;                                              \
    if (::zerkavo::shell::log_level_enabled(zerkavo_log_level_) &&                                       \
        zerkavo_log_site_.enabled(zerkavo_log_level_, zerkavo_log_target_)) {                            \
      ::zerkavo::shell::write_enabled_record(zerkavo_log_level_, zerkavo_log_target_,                    \
                                             ::fmt::format(__VA_ARGS__));                                \
    }                                                                                                    \
  } while (false)
