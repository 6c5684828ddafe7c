#include "install/launch_host_app.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "posix/spawn.hpp"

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
  const std::string argv[] = {"open", bundle_path};
  // The child inherits the standard streams and the environment as they are.
  auto child = spawn_program({.program = argv[0], .arguments = argv, .search_path = true});
  if (!child) return std::unexpected(child.error());
  reap_in_background(*child);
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
