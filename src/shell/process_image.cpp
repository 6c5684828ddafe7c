#include "shell/process_image.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "posix/spawn.hpp"

extern char** environ;

namespace zerkavo::shell {

namespace {

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return parts;
}

}  // namespace

ProcessImage current_process_image() {
  ProcessImage image;
  std::error_code error;
  image.program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  image.arguments = split_nul(std::string(std::istreambuf_iterator<char>(cmdline), {}));
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) image.environment.emplace_back(*entry);
  return image;
}

std::expected<int, std::string> spawn_process(const ProcessImage& image) {
  if (image.program.empty()) return std::unexpected(std::string("the running program cannot be found"));
  const std::string program_only[] = {image.program};
  // The event loop's and the web view's descriptors stay with this process.
  auto started = spawn_program({.program = image.program,
                                .arguments = image.arguments.empty() ? std::span<const std::string>(program_only)
                                                                     : std::span<const std::string>(image.arguments),
                                .environment = image.environment});
  if (!started) return std::unexpected(started.error().text());
  return *started;
}

}  // namespace zerkavo::shell
