#pragma once
// The one error type of the launcher's commands, and the I/O error it wraps.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zerkavo {

// A failed system call (an errno value) or an I/O failure that carries its own message.
class IoError {
 public:
  enum class Kind { Os, NotFound, InvalidData, Other };

  static IoError from_errno(int os_error);
  static IoError with_message(Kind kind, std::string message);
  // errno of the calling thread, captured right after the failing call.
  static IoError last_os_error();

  Kind kind() const { return kind_; }
  int os_error() const { return os_error_; }  // 0 when the error carries a message instead
  // "No such file or directory (os error 2)", or the error's own message.
  std::string text() const;

 private:
  IoError(Kind kind, int os_error, std::string message)
      : kind_(kind), os_error_(os_error), message_(std::move(message)) {}
  Kind kind_;
  int os_error_;
  std::string message_;
};

class LauncherError {
 public:
  enum class Kind { Io, Http, Zip, Cancelled, Other };

  static LauncherError io(IoError error) { return LauncherError(std::move(error)); }
  static LauncherError http(std::string text) { return LauncherError(Kind::Http, std::move(text)); }
  static LauncherError zip(std::string text) { return LauncherError(Kind::Zip, std::move(text)); }
  static LauncherError cancelled() { return LauncherError(Kind::Cancelled, {}); }
  static LauncherError other(std::string message) { return LauncherError(Kind::Other, std::move(message)); }

  Kind kind() const { return kind_; }
  const IoError& io_error() const { return io_; }
  // The whole text the page receives: "io: …", "http: …", "zip: …", "cancelled" or the bare message.
  std::string display() const;

 private:
  explicit LauncherError(IoError io) : kind_(Kind::Io), io_(std::move(io)) {}
  LauncherError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  IoError io_ = IoError::from_errno(0);
  std::string payload_;
};

LauncherError error_from_message(std::string_view message);

// The error as it leaves the native side: one JSON string holding its display text.
nlohmann::ordered_json launcher_error_to_json(const LauncherError& error);

template <class T, class E = LauncherError>
using Result = std::expected<T, E>;

using IoResult = Result<void, IoError>;

}  // namespace zerkavo
