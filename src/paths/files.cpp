#include "paths/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace zerkavo {

namespace {

bool is_folder(const Path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Removes the folder `name` below `parent` and everything inside it, without following links.
IoResult remove_folder_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  DirPtr dir(::fdopendir(fd));
  if (!dir) {
    IoError error = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  while (true) {
    auto next = next_folder_entry(dir.get());
    if (!next) return std::unexpected(next.error());
    const dirent* entry = *next;
    if (entry == nullptr) break;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(IoError::last_os_error());
      }
      folder = S_ISDIR(status.st_mode);
    }
    IoResult removed = folder ? remove_folder_at(::dirfd(dir.get()), entry->d_name)
                              : (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0
                                     ? IoResult{}
                                     : IoResult(std::unexpected(IoError::last_os_error())));
    if (!removed) return removed;
  }
  dir.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

Result<UniqueFd, IoError> open_regular_file_at(int folder, const char* name, int flags, mode_t mode) {
  UniqueFd fd(::openat(folder, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(IoError::last_os_error());
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(status.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(IoError::with_message(IoError::Kind::Other, "not a regular file"));
  }
  int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return fd;
}

IoResult create_folder_all(const Path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_folder(path)) return {};
    return std::unexpected(IoError::from_errno(error));
  }
  Path parent(parent_of(path));
  if (parent.empty() || parent == path) return std::unexpected(IoError::from_errno(error));
  if (auto made = create_folder_all(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0 || is_folder(path)) return {};
  return std::unexpected(IoError::last_os_error());
}

std::expected<const dirent*, IoError> next_folder_entry(DIR* dir) {
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::last_os_error());
      return nullptr;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return entry;
  }
}

IoResult remove_folder_tree(const Path& folder) { return remove_folder_at(AT_FDCWD, folder.c_str()); }

}  // namespace zerkavo
