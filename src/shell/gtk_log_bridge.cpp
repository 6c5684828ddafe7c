// GLib's structured log records (GLib, GTK, WebKit) into the shell's logging facade.
#include <glib.h>

#include <cstring>
#include <string_view>

#include "shell/log.hpp"
#include "shell/platform.hpp"

namespace zerkavo::shell::platform {

namespace {

LogLevel level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return LogLevel::error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return LogLevel::warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return LogLevel::info;
  return LogLevel::debug;
}

std::string_view field_text(const GLogField& field) {
  const char* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  LogLevel level = level_of(flags);
  if (!log_level_enabled(level)) return G_LOG_WRITER_HANDLED;
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      if (auto text = field_text(fields[i]); !text.empty()) domain = text;
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = field_text(fields[i]);
    }
  }
  log_record(level, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_platform_logs() { g_log_set_writer_func(&write_record, nullptr, nullptr); }

}  // namespace zerkavo::shell::platform
