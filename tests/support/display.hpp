#pragma once
// The real program under a virtual X display: the display server, the running program with its
// captured output, and what X reports about windows and pixels.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zerkavo::testing {

class VirtualDisplay {
 public:
  // A fresh Xvfb on a display number it picks itself; none when no server can start.
  static std::unique_ptr<VirtualDisplay> start(std::string& why_not);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":93"
  static constexpr int WIDTH = 1600;
  static constexpr int HEIGHT = 1000;

 private:
  VirtualDisplay(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;
  std::string name_;
};

// A program running in the background, its standard output and error captured.
class RunningProgram {
 public:
  // `close_stdin` starts it with descriptor 0 closed.
  RunningProgram(std::vector<std::string> argv, const EnvChanges& env, bool close_stdin = false);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  bool running();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

// Polls `ready` every few milliseconds until it holds or the time is up.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

struct WindowGeometry {
  std::string id;  // "0x200001"
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The top-level window of this X class, as `xwininfo` lists it.
std::optional<WindowGeometry> find_window(const std::string& display, const std::string& window_class);
// `xprop` of one window, as text.
std::string window_properties(const std::string& display, const std::string& id);

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The whole screen, taken with ImageMagick's `import`.
std::optional<Screenshot> take_screenshot(const std::string& display);

}  // namespace zerkavo::testing
