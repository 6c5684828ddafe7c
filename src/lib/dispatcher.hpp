#pragma once
// The one entry from the page into the launcher's commands.

#include "command/command_request.hpp"

namespace zerkavo {

// True when the name is one of the launcher's commands: the request is then answered exactly
// once, either before this returns (`recommended_install_dir`) or later by the command's task.
// False leaves the request unanswered for the shell's own not-found answer.
bool dispatch_command(CommandRequest& request);

}  // namespace zerkavo
