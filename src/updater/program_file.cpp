#include "updater/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "paths/files.hpp"

namespace zerkavo::updater {

namespace {

std::unexpected<IoError> os_failure() { return std::unexpected(IoError::last_os_error()); }

// The folder that holds `path`, as a path that can be opened: parent_of answers nothing for a bare
// name, which lies in the current folder.
Path containing_folder(const Path& path) {
  std::string_view parent = parent_of(path);
  return parent.empty() ? Path(".") : Path(parent);
}

// The rename is durable only once the folder's entry is on disk too. Best effort: by now the new
// program is in place, and a failure here leaves nothing for the user to do.
void sync_folder(const Path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

Path running_program_path() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return {};
  return resolved;
}

Result<StagedProgram, IoError> StagedProgram::create(const Path& target) {
  std::size_t slash = target.rfind('/');
  Path name = slash == Path::npos ? target : target.substr(slash + 1);
  Path pattern = join_path(containing_folder(target), "." + name + ".update-XXXXXX");
  // mkstemp makes the file with mode 0600 and O_EXCL, so no other file is ever taken over.
  UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file) return os_failure();
  return StagedProgram(target, std::move(pattern), std::move(file));
}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

StagedProgram& StagedProgram::operator=(StagedProgram&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    path_ = std::exchange(other.path_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

StagedProgram::~StagedProgram() { discard(); }

void StagedProgram::discard() {
  file_.reset();
  if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
}

IoResult StagedProgram::write(std::span<const std::byte> bytes) { return write_all(file_, bytes); }

IoResult StagedProgram::install() {
  struct stat target{};
  if (::stat(target_.c_str(), &target) != 0) return os_failure();
  if (::fchmod(file_.get(), target.st_mode & 07777) != 0) return os_failure();
  if (::fsync(file_.get()) != 0) return os_failure();
  if (auto closed = file_.close(); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return os_failure();
  path_.clear();
  sync_folder(containing_folder(target_));
  return {};
}

}  // namespace zerkavo::updater
