#pragma once
// A running program whose standard input can be written while its output is read line by line,
// for tests that react to what a program prints (such as sending a cancel request mid-install).

#include <chrono>
#include <optional>
#include <string>

#include "support/process.hpp"

namespace zerkavo::testing {

class LiveProcess {
 public:
  // Starts `spec.argv` with `spec.env` and `spec.uid`; `spec.stdin_text` is written at once.
  explicit LiveProcess(const ProcessSpec& spec);
  // Kills a program that is still running and reaps it.
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  void write(const std::string& text);
  void close_stdin();
  // The next output line without its end; none when the output ended or `timeout` passed first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Closes standard input, reads everything that is left and waits for the program's end.
  // `out` holds the lines not yet taken by read_line.
  ProcessResult finish();

 private:
  // Reads what is available into the buffers; false once both outputs ended or the time is up.
  bool pump(std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace zerkavo::testing
