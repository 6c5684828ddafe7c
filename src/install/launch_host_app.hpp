#pragma once
// Starting a host application with the system program `open`.

#include <string_view>

#include <asio/awaitable.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "error/launcher_error.hpp"
#include "hosts/detect_hosts.hpp"

namespace zerkavo {

// Detects the hosts under `applications_root` again and starts `open` (found through PATH) with
// the matching bundle path as its one argument. Does not wait for it.
Result<void> launch_host(HostApp host, std::string_view applications_root = APPLICATIONS_DIR);

// Command: {"host": HostApp}; answers null once `open` has started.
asio::awaitable<CommandOutcome> launch_host_app(const CommandRequest& request);

}  // namespace zerkavo
