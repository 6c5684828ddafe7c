#include "support/live_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zerkavo::testing {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

LiveProcess::LiveProcess(const ProcessSpec& spec) {
  SpawnedProcess spawned = spawn_process(spec);
  pid_ = spawned.pid;
  in_fd_ = spawned.in_fd;
  out_fd_ = spawned.out_fd;
  err_fd_ = spawned.err_fd;
  // A program that ends early must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!spec.stdin_text.empty()) write(spec.stdin_text);
}

LiveProcess::~LiveProcess() {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void LiveProcess::write(const std::string& text) {
  std::size_t written = 0;
  while (in_fd_ >= 0 && written < text.size()) {
    ssize_t n = ::write(in_fd_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("writing to the program's standard input failed");
    written += static_cast<std::size_t>(n);
  }
}

void LiveProcess::close_stdin() { close_fd(in_fd_); }

bool LiveProcess::pump(std::chrono::steady_clock::time_point deadline) {
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  pollfd fds[2];
  nfds_t count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  int wait_ms = -1;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    wait_ms = static_cast<int>(left.count());
  }
  int ready = poll(fds, count, wait_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    bool is_out = fds[i].fd == out_fd_;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(is_out ? out_fd_ : err_fd_);
    } else {
      (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

std::optional<std::string> LiveProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto end = out_.find('\n'); end != std::string::npos) {
      std::string line = out_.substr(0, end);
      out_.erase(0, end + 1);
      return line;
    }
    if (!pump(deadline)) return std::nullopt;
  }
}

ProcessResult LiveProcess::finish() {
  close_stdin();
  while (pump(std::chrono::steady_clock::time_point::max())) {
  }
  ProcessResult result;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = std::move(out_);
  result.err = std::move(err_);
  return result;
}

}  // namespace zerkavo::testing
