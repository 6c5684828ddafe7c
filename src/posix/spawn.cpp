#include "posix/spawn.hpp"

#include <spawn.h>

#include <vector>

#include "posix/posix_object.hpp"

extern char** environ;

namespace zerkavo {

namespace {

// The pointers borrow the texts, which outlive the call.
std::vector<char*> pointers(std::span<const std::string> texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

using SpawnActions =
    PosixObject<posix_spawn_file_actions_t, &posix_spawn_file_actions_init, &posix_spawn_file_actions_destroy>;

}  // namespace

std::expected<pid_t, IoError> spawn_program(const ProgramStart& start) {
  SpawnActions actions;
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  auto argv = pointers(start.arguments);
  std::vector<char*> own_environment;
  if (start.environment) own_environment = pointers(*start.environment);
  char* const* envp = start.environment ? own_environment.data() : environ;
  pid_t child = -1;
  const int failure = start.search_path
                          ? ::posix_spawnp(&child, start.program.c_str(), actions.get(), nullptr, argv.data(), envp)
                          : ::posix_spawn(&child, start.program.c_str(), actions.get(), nullptr, argv.data(), envp);
  if (failure != 0) return std::unexpected(IoError::from_errno(failure));
  return child;
}

}  // namespace zerkavo
