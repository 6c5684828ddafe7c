#pragma once
// The state the application registers at start-up and hands to every command.

#include <memory>

#include "command/command_request.hpp"

namespace zerkavo {

std::shared_ptr<ManagedState> make_managed_state();

}  // namespace zerkavo
