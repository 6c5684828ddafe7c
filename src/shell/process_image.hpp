#pragma once
// What it takes to start this same program again.

#include <expected>
#include <string>
#include <vector>

namespace zerkavo::shell {

struct ProcessImage {
  std::string program;                 // the running executable
  std::vector<std::string> arguments;  // argv, the program's name first
  std::vector<std::string> environment;
};

// The running process as it is now: its executable, arguments and environment.
ProcessImage current_process_image();

// Starts the image as a new process with only descriptors 0 to 2 inherited; does not wait.
std::expected<int, std::string> spawn_process(const ProcessImage& image);

}  // namespace zerkavo::shell
