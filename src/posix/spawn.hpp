#pragma once
// Starting another program without waiting for it. The child gets the standard streams and no
// other descriptor: everything from 3 up is closed in it, whether or not it was marked
// close-on-exec, so no socket, pipe or lock of this process lives on in what it starts.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

#include "error/launcher_error.hpp"

namespace zerkavo {

struct ProgramStart {
  std::string program;                    // a path, or with `search_path` a name looked up on PATH
  std::span<const std::string> arguments;  // argv, the program's name first
  // The child's environment; none gives it this process's own.
  std::optional<std::span<const std::string>> environment = std::nullopt;
  bool search_path = false;
};

// The child's process id once it has been started, or the system's reason it could not be.
std::expected<pid_t, IoError> spawn_program(const ProgramStart& start);

}  // namespace zerkavo
