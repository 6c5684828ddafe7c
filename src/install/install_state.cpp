#include "install/install_state.hpp"

#include <unistd.h>

#include "error/fatal.hpp"
#include "runtime/runtime.hpp"

namespace zerkavo {

std::optional<CancelFlag> InstallState::begin_install(std::string_view bundle_id) {
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  auto [entry, inserted] = flags_.try_emplace(std::string(bundle_id), cancel_flag);
  if (!inserted) return std::nullopt;
  return cancel_flag;
}

void InstallState::end_install(std::string_view bundle_id) {
  std::lock_guard lock(mutex_);
  flags_.erase(std::string(bundle_id));
}

bool InstallState::request_cancel(std::string_view bundle_id) {
  std::lock_guard lock(mutex_);
  auto found = flags_.find(std::string(bundle_id));
  if (found == flags_.end()) return false;
  found->second->store(true, std::memory_order_release);
  return true;
}

InstallState& install_state_of(const CommandRequest& request) {
  std::shared_ptr<InstallState> state;
  if (request.context.state) state = request.context.state->try_get<InstallState>();
  if (!state) fatal("no install state is registered with the application", without_location);
  // The managed state keeps it alive for the application's lifetime.
  return *state;
}

asio::awaitable<Result<void>> check_cancelled(const CancelFlag& cancel_flag, const Path& package_file) {
  if (!cancel_requested(cancel_flag)) co_return Result<void>{};
  // A package that cannot be deleted stays behind; the install is cancelled all the same.
  auto remove_package = [&package_file] { ::unlink(package_file.c_str()); };
  co_await run_blocking(std::move(remove_package));
  co_return std::unexpected(LauncherError::cancelled());
}

asio::awaitable<CommandOutcome> cancel_install(const CommandRequest& request) {
  auto bundle_id = read_string_argument(request, "bundleId");
  if (!bundle_id) co_return reject(bundle_id.error());
  co_return nlohmann::json(install_state_of(request).request_cancel(*bundle_id));
}

}  // namespace zerkavo
