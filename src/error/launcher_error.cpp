#include "error/launcher_error.hpp"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zerkavo {

namespace {

std::string describe_errno(int os_error) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be into the buffer.
  const char* text = strerror_r(os_error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("Unknown error");
}

}  // namespace

IoError IoError::from_errno(int os_error) {
  return IoError(os_error == ENOENT ? Kind::NotFound : Kind::Os, os_error, {});
}

IoError IoError::with_message(Kind kind, std::string message) {
  return IoError(kind, 0, std::move(message));
}

IoError IoError::last_os_error() { return from_errno(errno); }

std::string IoError::text() const {
  if (!message_.empty() || os_error_ == 0) return message_;
  return describe_errno(os_error_) + " (os error " + std::to_string(os_error_) + ")";
}

std::string LauncherError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "io: " + io_.text();
    case Kind::Http:
      return "http: " + payload_;
    case Kind::Zip:
      return "zip: " + payload_;
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Other:
      return payload_;
  }
  return payload_;
}

LauncherError error_from_message(std::string_view message) { return LauncherError::other(std::string(message)); }

nlohmann::ordered_json launcher_error_to_json(const LauncherError& error) {
  return nlohmann::ordered_json(error.display());
}

}  // namespace zerkavo
