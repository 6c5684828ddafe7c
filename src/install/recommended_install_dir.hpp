#pragma once

#include "command/command_request.hpp"
#include "command/outcome.hpp"

namespace zerkavo {

// The extensions folder of the requested scope, as text. Runs inline in the dispatcher.
CommandOutcome recommended_install_dir(const CommandRequest& request);

}  // namespace zerkavo
