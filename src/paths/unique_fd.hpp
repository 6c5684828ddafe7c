#pragma once
// Owner of one open file descriptor: closed exactly once, when the owner goes or on `close`;
// and the reads and writes on it that resume after interruptions.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "error/launcher_error.hpp"

namespace zerkavo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to a new owner (a C library that closes it itself).
  int release() { return std::exchange(fd_, -1); }

  // Closes without looking at the outcome (for paths that already failed).
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  // Closes and reports a failure: on some file systems the last write error shows only here.
  IoResult close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }

 private:
  int fd_ = -1;
};

// Writes every byte, resuming after interrupted and partial writes.
inline IoResult write_all(const UniqueFd& file, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (written == 0) return std::unexpected(IoError::with_message(IoError::Kind::Other, "failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Reads up to bytes.size() bytes from the file's position, resuming after interrupted reads;
// 0 at the end of the file.
inline std::expected<std::size_t, IoError> read_some(const UniqueFd& file, std::span<std::byte> bytes) {
  while (true) {
    ssize_t got = ::read(file.get(), bytes.data(), bytes.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

// The same at `offset`, leaving the file's position alone.
inline std::expected<std::size_t, IoError> read_some_at(const UniqueFd& file, std::span<std::byte> bytes, off_t offset) {
  while (true) {
    ssize_t got = ::pread(file.get(), bytes.data(), bytes.size(), offset);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

}  // namespace zerkavo
