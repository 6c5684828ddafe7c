#include "shell/process_image.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "error/launcher_error.hpp"
#include "posix/posix_object.hpp"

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

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

using SpawnActions =
    PosixObject<posix_spawn_file_actions_t, &posix_spawn_file_actions_init, &posix_spawn_file_actions_destroy>;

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
  SpawnActions actions;
  // The event loop's and the web view's descriptors stay with this process.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // The pointers borrow the texts, which must outlive the call.
  const std::vector<std::string> program_only{image.program};
  auto argv = pointers(image.arguments.empty() ? program_only : image.arguments);
  auto envp = pointers(image.environment);
  pid_t pid = -1;
  int error = posix_spawn(&pid, image.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (error != 0) return std::unexpected(IoError::from_errno(error).text());
  return pid;
}

}  // namespace zerkavo::shell
