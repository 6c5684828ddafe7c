#include "install/staging.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "paths/files.hpp"
#include "paths/unique_fd.hpp"

namespace zerkavo {

namespace {

constexpr std::size_t TOKEN_DIGITS = 16;

std::string staging_name() {
  std::uint64_t token = 0;
  arc4random_buf(&token, sizeof token);
  char hex[TOKEN_DIGITS + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
  return std::string(STAGING_PREFIX) + std::to_string(::getpid()) + "-" + hex;
}

// The marker names its own folder, so that a staging folder copied or renamed by hand is no
// longer taken for one.
std::string marker_text(std::string_view folder_name) {
  return "Zerkavo Launcher staging folder " + std::string(folder_name) + "\n";
}

// The process id in a name of the staging form, or none.
std::optional<pid_t> staging_owner(std::string_view name) {
  if (!name.starts_with(STAGING_PREFIX)) return std::nullopt;
  name.remove_prefix(STAGING_PREFIX.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') return std::nullopt;
  std::string_view token(end + 1, name.data() + name.size() - (end + 1));
  auto lower_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (token.size() != TOKEN_DIGITS || !std::ranges::all_of(token, lower_hex)) return std::nullopt;
  return pid;
}

bool process_alive(pid_t pid) {
  // EPERM: the process exists but belongs to someone else (the machine-wide folder is shared).
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

IoResult write_marker(const Path& staging, std::string_view folder_name) {
  auto marker = open_regular_file(join_path(staging, STAGING_MARKER), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!marker) return std::unexpected(marker.error());
  const std::string text = marker_text(folder_name);
  if (auto written = write_all(*marker, std::as_bytes(std::span(text))); !written) return written;
  return marker->close();
}

// Folders of installs that died half-way. Folders of this process belong to installs that are
// still running, and a folder whose owner is alive is never touched. Failures are left for a later try.
void clear_stale_staging(const Path& extensions_dir) {
  DirPtr dir(::opendir(extensions_dir.c_str()));
  if (!dir) return;
  while (true) {
    auto entry = next_folder_entry(dir.get());
    if (!entry || *entry == nullptr) return;
    const std::string name = (*entry)->d_name;
    auto owner = staging_owner(name);
    if (!owner || *owner == ::getpid() || process_alive(*owner)) continue;
    if (!is_staging_folder(extensions_dir, name)) continue;
    remove_folder_tree(join_path(extensions_dir, name));
  }
}

Result<Path, IoError> create_staging_folder(const Path& extensions_dir) {
  // A random token collides practically never; a few tries cover the case anyway.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = staging_name();
    Path staging = join_path(extensions_dir, name);
    if (::mkdir(staging.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (auto marked = write_marker(staging, name); !marked) {
      remove_folder_tree(staging);
      return std::unexpected(marked.error());
    }
    return staging;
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

bool is_staging_folder(const Path& extensions_dir, std::string_view name) {
  if (!staging_owner(name)) return false;
  const Path folder = join_path(extensions_dir, name);
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder_fd) return false;
  auto marker = open_regular_file_at(folder_fd.get(), STAGING_MARKER.data(), O_RDONLY | O_NOFOLLOW);
  if (!marker) return false;
  const std::string expected = marker_text(name);
  std::string found(expected.size() + 1, '\0');
  std::size_t filled = 0;
  while (filled < found.size()) {
    auto n = read_some(*marker, std::as_writable_bytes(std::span(found).subspan(filled)));
    if (!n || *n == 0) break;
    filled += *n;
  }
  found.resize(filled);
  return found == expected;
}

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
  auto discard_staging = [&] { remove_folder_tree(*staging); };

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
    // Never delete the only copy of the previous version: unmarked, the folder is listed like any
    // other and no later install clears it.
    if (previous_stranded) {
      ::unlink(join_path(*staging, STAGING_MARKER).c_str());
    } else {
      discard_staging();
    }
    return std::unexpected(LauncherError::io(swapped.error()));
  }
  // The staging folder now holds the previous version. Should removing it fail, the new version is
  // in place all the same and a later install clears what is left.
  discard_staging();
  return {};
}

}  // namespace zerkavo
