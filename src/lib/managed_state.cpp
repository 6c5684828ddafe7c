#include "lib/managed_state.hpp"

#include "install/install_state.hpp"

namespace zerkavo {

std::shared_ptr<ManagedState> make_managed_state() {
  auto state = std::make_shared<ManagedState>();
  state->manage(std::make_shared<InstallState>());
  return state;
}

}  // namespace zerkavo
