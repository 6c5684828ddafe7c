// Runs one program so that it and everything it starts stay below this process, and ends only
// once all of them have ended:
//   zerkavo-subreaper PROGRAM [ARGUMENTS...]
// As a child subreaper it inherits every descendant that loses its parent (a web view's helper
// processes when the browser ends, a program that restarted itself), so no process of the tree
// can outlive it. When the program ends, or on SIGTERM or SIGINT, it asks the program and then
// every other descendant to end (SIGTERM), kills what is left after a grace period, and exits
// with the program's status once it has no child left. Descriptors are passed on as they are.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "support/process_tree.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto GRACE = std::chrono::seconds(10);

void signal_all(const std::vector<zerkavo::testing::TreeProcess>& processes, int signal) {
  for (const auto& process : processes) kill(process.pid, signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("zerkavo-subreaper: prctl");
    return 1;
  }
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGCHLD);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  int signals = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::perror("zerkavo-subreaper: signalfd");
    return 1;
  }

  pid_t program = fork();
  if (program < 0) {
    std::perror("zerkavo-subreaper: fork");
    return 1;
  }
  if (program == 0) {
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "zerkavo-subreaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }

  int program_status = -1;
  bool rest_asked = false;
  std::optional<Clock::time_point> kill_at;  // set once the tree is ending
  for (;;) {
    // Reap whatever has ended: the program, or any descendant handed to us.
    for (;;) {
      int status = 0;
      pid_t ended = waitpid(-1, &status, WNOHANG);
      if (ended < 0 && errno == ECHILD) {
        return WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 128 + WTERMSIG(program_status);
      }
      if (ended <= 0) break;
      if (ended == program) program_status = status;
    }
    if (program_status >= 0 && !rest_asked) {
      rest_asked = true;
      if (!kill_at) kill_at = Clock::now() + GRACE;
      signal_all(zerkavo::testing::descendants_of(getpid()), SIGTERM);
    }
    // Processes started while the tree is ending are not spared.
    if (kill_at && Clock::now() >= *kill_at) signal_all(zerkavo::testing::descendants_of(getpid()), SIGKILL);

    pollfd wait{signals, POLLIN, 0};
    poll(&wait, 1, kill_at ? 50 : -1);
    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD || kill_at) continue;
      // Asked to end: the program first, so that it can end its own children in its own order.
      kill_at = Clock::now() + GRACE;
      kill(program, SIGTERM);
    }
  }
}
