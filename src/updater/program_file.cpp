#include "updater/program_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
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

// ".NAME.update-": what comes before mkstemp's six characters in a staged file's name.
Path staged_name_prefix(const Path& target) { return "." + target.substr(target.rfind('/') + 1) + ".update-"; }

constexpr std::string_view MKSTEMP_TEMPLATE = "XXXXXX";
constexpr std::string_view MKSTEMP_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_staged_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + MKSTEMP_TEMPLATE.size() || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(MKSTEMP_CHARACTERS) == std::string_view::npos;
}

// Nothing to remove when the name has gone meanwhile: another start's clean-up took it first.
Result<bool, IoError> gone_or_failure() {
  if (errno == ENOENT) return false;
  return os_failure();
}

// Removes one staged file unless a StagedProgram still holds it; true when it was removed.
Result<bool, IoError> remove_leftover(int folder, const char* name) {
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return gone_or_failure();
  if (!S_ISREG(named.st_mode)) return false;
  auto file = open_regular_file_at(folder, name, O_RDONLY | O_NOFOLLOW);
  if (!file) {
    if (file.error().os_error() == ENOENT) return false;
    return std::unexpected(file.error());
  }
  if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return os_failure();
  }
  // Unlinked only while locked, and only while the name still names the file locked: a writer
  // renames its file into place before it lets go of the lock.
  struct stat locked {};
  if (::fstat(file->get(), &locked) != 0) return os_failure();
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return gone_or_failure();
  if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) return false;
  if (::unlinkat(folder, name, 0) != 0) return gone_or_failure();
  return true;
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
  const Path pattern = join_path(containing_folder(target), staged_name_prefix(target) + Path(MKSTEMP_TEMPLATE));
  while (true) {
    Path path = pattern;
    // mkstemp makes the file with mode 0600 and O_EXCL, so no other file is ever taken over.
    UniqueFd file(::mkostemp(path.data(), O_CLOEXEC));
    if (!file) return os_failure();
    StagedProgram staged(target, std::move(path), std::move(file));
    while (::flock(staged.file_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return os_failure();
    }
    // A start's clean-up may have taken the file before it was locked; it then has no name left,
    // and the name may be another's by now. Each clean-up passes a file once, so this ends.
    struct stat status {};
    if (::fstat(staged.file_.get(), &status) != 0) return os_failure();
    if (status.st_nlink > 0) return staged;
    staged.path_.clear();
  }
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
  // Unlinked before the lock goes: after it, a clean-up may take the file, and by a later unlink
  // the name may be a new file's.
  if (!path_.empty()) ::unlink(std::exchange(path_, {}).c_str());
  file_.reset();
}

IoResult StagedProgram::write(std::span<const std::byte> bytes) { return write_all(file_, bytes); }

IoResult StagedProgram::install() {
  struct stat target{};
  if (::stat(target_.c_str(), &target) != 0) return os_failure();
  if (::fchmod(file_.get(), target.st_mode & 07777) != 0) return os_failure();
  if (::fsync(file_.get()) != 0) return os_failure();
  // The lock belongs to the open file, not to one descriptor: a second descriptor keeps it from
  // the close, which may report a late write error, until the file has its new name.
  UniqueFd written(::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0));
  if (!written) return os_failure();
  std::swap(written, file_);
  if (auto closed = written.close(); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return os_failure();
  path_.clear();
  file_.reset();
  sync_folder(containing_folder(target_));
  return {};
}

Result<std::vector<StagedLeftover>, IoError> remove_staged_leftovers(const Path& target) {
  const Path folder = containing_folder(target);
  const Path prefix = staged_name_prefix(target);
  DirPtr listing(::opendir(folder.c_str()));
  if (!listing) return os_failure();
  std::vector<StagedLeftover> leftovers;
  while (true) {
    auto next = next_folder_entry(listing.get());
    if (!next) return std::unexpected(next.error());
    if (*next == nullptr) return leftovers;
    const char* name = (*next)->d_name;
    if (!is_staged_name(name, prefix)) continue;
    auto removed = remove_leftover(::dirfd(listing.get()), name);
    if (!removed) {
      leftovers.push_back({join_path(folder, name), std::unexpected(removed.error())});
    } else if (*removed) {
      leftovers.push_back({join_path(folder, name), {}});
    }
  }
}

}  // namespace zerkavo::updater
