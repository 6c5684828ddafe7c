#include "support/display.hpp"
#include "support/process.hpp"
#include "support/process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <sstream>
#include <thread>

namespace zerkavo::testing {

namespace {

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The program and the helpers it started (a web view's processes), which outlive it for a while
// and would still be writing into the test's folders when those are removed.
void stop_with_helpers(pid_t pid) {
  auto helpers = descendants_of(pid);
  stop(pid);
  for (const auto& helper : helpers) {
    if (still_running(helper)) kill(helper.pid, SIGTERM);
  }
  auto gone = [&] { return std::ranges::none_of(helpers, still_running); };
  if (!wait_until(gone, std::chrono::seconds(10))) {
    for (const auto& helper : helpers) {
      if (still_running(helper)) kill(helper.pid, SIGKILL);
    }
    wait_until(gone, std::chrono::seconds(10));
  }
}

ProcessResult on_display(const std::string& display, std::vector<std::string> argv) {
  return run_process(ProcessSpec{std::move(argv), {{"DISPLAY", display}}, "", std::nullopt});
}

}  // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(std::string& why_not) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    why_not = "cannot make a pipe";
    return nullptr;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 3);  // the server writes its display number here
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string number;
  pollfd wait{ends[0], POLLIN, 0};
  while (poll(&wait, 1, 10000) > 0) {
    char c = 0;
    if (read(ends[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(ends[0]);
  if (pid < 0 || number.empty()) {
    if (pid > 0) stop(pid);
    why_not = "Xvfb did not start (is the xvfb package installed?)";
    return nullptr;
  }
  return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid, ":" + number));
}

VirtualDisplay::~VirtualDisplay() { stop(pid_); }

RunningProgram::RunningProgram(std::vector<std::string> argv, const EnvChanges& env, bool close_stdin) {
  out_fd_ = memfd_create("program-stdout", MFD_CLOEXEC);
  err_fd_ = memfd_create("program-stderr", MFD_CLOEXEC);
  auto env_strings = merged_environment(env);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_fd_, 1);
    dup2(err_fd_, 2);
    if (close_stdin) close(0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) stop_with_helpers(pid_);
  close(out_fd_);
  close(err_fd_);
}

std::string RunningProgram::out() const { return read_from_start(out_fd_); }
std::string RunningProgram::err() const { return read_from_start(err_fd_); }

bool RunningProgram::running() {
  if (reaped_) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<WindowGeometry> find_window(const std::string& display, const std::string& window_class) {
  auto listing = on_display(display, {"/usr/bin/xwininfo", "-root", "-tree"});
  // 0x20000e "Title": ("class" "Class")  1200x800+0+0  +0+0
  std::regex line("(0x[0-9a-f]+) \"[^\"]*\": \\(\"" + window_class + "\" ");
  std::istringstream lines(listing.out);
  std::string text;
  while (std::getline(lines, text)) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    // Only a window on the screen counts, with its geometry as the server has it now.
    std::string info = on_display(display, {"/usr/bin/xwininfo", "-id", match[1]}).out;
    if (info.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
    auto number = [&](const std::string& label) {
      std::smatch value;
      return std::regex_search(info, value, std::regex(label + ":\\s+(-?\\d+)")) ? std::stoi(value[1]) : -1;
    };
    return WindowGeometry{match[1], number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                          number("Height")};
  }
  return std::nullopt;
}

std::string window_properties(const std::string& display, const std::string& id) {
  return on_display(display, {"/usr/bin/xprop", "-id", id}).out;
}

std::optional<Screenshot> take_screenshot(const std::string& display) {
  auto shot = on_display(display, {"/usr/bin/import", "-window", "root", "-depth", "8", "rgb:-"});
  Screenshot screen{VirtualDisplay::WIDTH, VirtualDisplay::HEIGHT, {}};
  if (shot.exit_code != 0 || shot.out.size() != static_cast<std::size_t>(screen.width) * screen.height * 3) {
    return std::nullopt;
  }
  screen.rgb.assign(shot.out.begin(), shot.out.end());
  return screen;
}

}  // namespace zerkavo::testing
