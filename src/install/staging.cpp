#include "install/staging.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "paths/files.hpp"

namespace zerkavo {

namespace {

namespace fs = std::filesystem;

std::string staging_name() {
  std::uint64_t token = 0;
  arc4random_buf(&token, sizeof token);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
  return std::string(STAGING_PREFIX) + std::to_string(::getpid()) + "-" + hex;
}

// The process id in a staging folder's name, or none when the name is not one of ours.
std::optional<pid_t> staging_owner(std::string_view name) {
  if (!name.starts_with(STAGING_PREFIX)) return std::nullopt;
  name.remove_prefix(STAGING_PREFIX.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

bool process_alive(pid_t pid) {
  // EPERM: the process exists but belongs to someone else (the machine-wide folder is shared).
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Folders of installs that died half-way. Folders of this process belong to installs that are
// still running, and a folder whose owner is alive is never touched. Failures are left for a later try.
void clear_stale_staging(const Path& extensions_dir) {
  std::error_code error;
  fs::directory_iterator entries(extensions_dir, error);
  if (error) return;
  for (const auto& entry : entries) {
    auto owner = staging_owner(entry.path().filename().native());
    if (!owner || *owner == ::getpid() || process_alive(*owner)) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

Result<Path, IoError> create_staging_folder(const Path& extensions_dir) {
  // A random token collides practically never; a few tries cover the case anyway.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Path staging = join_path(extensions_dir, staging_name());
    if (::mkdir(staging.c_str(), 0777) == 0) return staging;
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

// Atomically trades the two entries, so that no moment passes without an extension folder.
// False when this system or file system cannot, which leaves both in place.
bool exchange_entries(const Path& first, const Path& second) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return true;
#else
  (void)first;
  (void)second;
  errno = ENOSYS;
#endif
  return false;
}

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// Puts `content` (inside `staging`) at `target`; what stood at `target` ends up inside `staging`.
// `previous_stranded` tells that the previous entry could not be put back and is still inside `staging`.
IoResult swap_into_place(const Path& staging, const Path& content, const Path& target, bool& previous_stranded) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    if (::rename(content.c_str(), target.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }
  if (exchange_entries(content, target)) return {};
  if (!exchange_unsupported(errno)) return std::unexpected(IoError::last_os_error());
  return move_in_by_renames(staging, content, target, previous_stranded);
}

}  // namespace

IoResult move_in_by_renames(const Path& staging, const Path& content, const Path& target, bool& previous_stranded) {
  const Path aside = join_path(staging, "previous");
  if (::rename(target.c_str(), aside.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  if (::rename(content.c_str(), target.c_str()) != 0) {
    IoError error = IoError::last_os_error();
    previous_stranded = ::rename(aside.c_str(), target.c_str()) != 0;
    return std::unexpected(error);
  }
  return {};
}

Result<void> replace_extension_folder(const Path& extensions_dir, const Path& extension_folder, const FillFolder& fill) {
  if (auto created = create_folder_all(extensions_dir); !created) return std::unexpected(LauncherError::io(created.error()));
  clear_stale_staging(extensions_dir);

  auto staging = create_staging_folder(extensions_dir);
  if (!staging) return std::unexpected(LauncherError::io(staging.error()));
  auto discard_staging = [&] {
    std::error_code ignored;
    fs::remove_all(*staging, ignored);
  };

  const Path content = join_path(*staging, "content");
  if (::mkdir(content.c_str(), 0777) != 0) {
    IoError failure = IoError::last_os_error();
    discard_staging();
    return std::unexpected(LauncherError::io(std::move(failure)));
  }
  if (auto filled = fill(content); !filled) {
    discard_staging();
    return filled;
  }
  bool previous_stranded = false;
  if (auto swapped = swap_into_place(*staging, content, extension_folder, previous_stranded); !swapped) {
    // Never delete the only copy of the previous version.
    if (!previous_stranded) discard_staging();
    return std::unexpected(LauncherError::io(swapped.error()));
  }
  // The staging folder now holds the previous version. Should removing it fail, the new version is
  // in place all the same and a later install clears what is left.
  discard_staging();
  return {};
}

}  // namespace zerkavo
