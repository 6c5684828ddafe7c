#pragma once
// The shell's logging facade: the shell's own records and those of the platform (GLib, GTK,
// WebKit) go through here to the one process-wide logger the application installs.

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

// Installs the destination of every facade record and starts routing the platform's records
// into it. `max_level` is the most verbose level the destination enables anywhere; records more
// verbose are dropped before they are built. False when a destination is already installed.
bool install_log_sink(LogSink sink, LogLevel max_level);

// One comparison against the installed maximum; false while nothing is installed.
bool log_level_enabled(LogLevel level);

void log_record(LogLevel level, std::string_view target, std::string_view message);

// Text a page supplied, made fit for one record: control characters and backslashes escaped,
// bytes that are not UTF-8 shown as escapes, and at most `max_bytes` of it kept.
inline constexpr std::size_t PAGE_TEXT_LOG_LIMIT = 200;
std::string page_text_for_log(std::string_view text, std::size_t max_bytes = PAGE_TEXT_LOG_LIMIT);

template <class... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_level_enabled(level)) return;
  log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zerkavo::shell
