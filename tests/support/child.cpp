#include "support/child.hpp"
#include "support/process.hpp"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zerkavo::testing {

namespace {

std::string read_back(int fd) {
  std::string text = read_from_start(fd);
  close(fd);
  return text;
}

}  // namespace

ProcessResult run_in_child(const std::function<void()>& body, const EnvChanges& env) {
  int out_fd = memfd_create("child-stdout", MFD_CLOEXEC);
  int err_fd = memfd_create("child-stderr", MFD_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("memfd_create failed");
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_back(out_fd);
  result.err = read_back(err_fd);
  return result;
}

}  // namespace zerkavo::testing
