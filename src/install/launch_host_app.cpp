#include "install/launch_host_app.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace zerkavo {

namespace {

// The launcher never reads the child's status, but someone must collect it or it stays a zombie.
// A thread of its own per child, so the wait never takes a worker or a blocking-pool thread.
void reap_in_background(pid_t child) {
  try {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the child is collected when the launcher exits.
  }
}

IoResult start_open(const Path& bundle_path) {
  std::string program = "open";
  std::string argument = bundle_path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  // The child inherits standard streams and the environment as they are.
  const int failure = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (failure != 0) return std::unexpected(IoError::from_errno(failure));
  reap_in_background(child);
  return {};
}

}  // namespace

Result<void> launch_host(HostApp host, std::string_view applications_root) {
  const auto hosts = detect_all_hosts(applications_root);
  const HostInfo& info = hosts[static_cast<std::size_t>(host)];
  if (!info.installed()) {
    return std::unexpected(error_from_message(info.display_name + " is not installed on this machine"));
  }
  auto started = start_open(*info.install_path);
  if (!started) {
    return std::unexpected(
        error_from_message("failed to launch " + info.display_name + ": " + started.error().text()));
  }
  return {};
}

asio::awaitable<CommandOutcome> launch_host_app(const CommandRequest& request) {
  auto host = read_enum_argument(request, "host", HOST_APP_NAMES);
  if (!host) co_return reject(host.error());
  auto launched = launch_host(ALL_HOST_APPS[*host]);
  if (!launched) co_return reject(launched.error());
  co_return nullptr;
}

}  // namespace zerkavo
