#pragma once
// Which installs are running, and the flag through which a later call can stop one of them.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "error/launcher_error.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

// Set once by a cancel request, never reset; shared by the registry entry and the install.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline bool cancel_requested(const CancelFlag& cancel_flag) { return cancel_flag->load(std::memory_order_acquire); }

class InstallState {
 public:
  // Registers a new install with a fresh flag. None when an install of that identifier is
  // registered already: two installs of one extension would share its package file and folder.
  std::optional<CancelFlag> begin_install(std::string_view bundle_id);
  // Removes the registration of that identifier, if any.
  void end_install(std::string_view bundle_id);
  // Flags the registered install of that identifier; false when none is registered.
  bool request_cancel(std::string_view bundle_id);

 private:
  // Held for one map operation at a time: never across a wait, a file operation or an event.
  std::mutex mutex_;
  std::unordered_map<std::string, CancelFlag> flags_;
};

// The one install state of the process, from the shell's managed state. Its absence is a broken
// start-up and ends the process.
InstallState& install_state_of(const CommandRequest& request);

// When the flag is set: deletes the package file (whatever that yields) and fails with Cancelled.
asio::awaitable<Result<void>> check_cancelled(const CancelFlag& cancel_flag, const Path& package_file);

asio::awaitable<CommandOutcome> cancel_install(const CommandRequest& request);

}  // namespace zerkavo
