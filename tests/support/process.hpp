#pragma once
// Running the built programs from tests: arguments, environment, standard input, user id.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zerkavo::testing {

// Changes to the inherited environment: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct ProcessSpec {
  std::vector<std::string> argv;
  EnvChanges env;
  std::string stdin_text;
  std::optional<unsigned> uid;  // run as this user id (needs root)
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ProcessResult run_process(const ProcessSpec& spec);

// This process's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> merged_environment(const EnvChanges& changes);

// A started program and the parent's ends of its standard input, output and error pipes.
struct SpawnedProcess {
  int pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
};
// Starts `spec` (without writing `stdin_text`); the caller closes the pipes and reaps the program.
SpawnedProcess spawn_process(const ProcessSpec& spec);

// Everything in the file behind `fd` from its first byte (a program's output captured in a file).
std::string read_from_start(int fd);

// The lines of a program's output, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

// A user id with no entry in the user database, or none when every candidate has one.
std::optional<unsigned> unknown_uid();

}  // namespace zerkavo::testing
