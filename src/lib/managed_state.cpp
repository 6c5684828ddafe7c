#include "lib/managed_state.hpp"

namespace zerkavo {

std::shared_ptr<ManagedState> make_managed_state() { return std::make_shared<ManagedState>(); }

}  // namespace zerkavo
