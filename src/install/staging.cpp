#include "install/staging.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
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

constexpr std::string_view MARKER_EXTENSION_LINE = "extension folder ";
constexpr const char* PREVIOUS_ENTRY = "previous";

// The marker names its own folder, so that a staging folder copied or renamed by hand is no
// longer taken for one. Its second line, missing in markers of earlier versions, names the
// extension folder the install is for.
std::string marker_text(std::string_view folder_name, std::string_view extension_name = {}) {
  std::string text = "Zerkavo Launcher staging folder " + std::string(folder_name) + "\n";
  if (!extension_name.empty()) text += std::string(MARKER_EXTENSION_LINE) + std::string(extension_name) + "\n";
  return text;
}

// What a marker read from disk may name: one entry of the extensions folder, nothing above or below it.
bool is_extension_folder_name(std::string_view name) {
  return name.size() <= NAME_MAX && extension_dir({}, name).has_value();
}

struct StagingMarker {
  std::string extension_name;  // empty in a marker that names none
};

// The marker of the staging folder `name`, open as `folder`; none when it has no valid one.
std::optional<StagingMarker> read_marker(int folder, std::string_view name) {
  auto marker = open_regular_file_at(folder, STAGING_MARKER.data(), O_RDONLY | O_NOFOLLOW);
  if (!marker) return std::nullopt;
  const std::string first_line = marker_text(name);
  // One byte more than the longest valid marker, so that a longer one shows.
  std::string found(first_line.size() + MARKER_EXTENSION_LINE.size() + NAME_MAX + 2, '\0');
  std::size_t filled = 0;
  while (filled < found.size()) {
    auto n = read_some(*marker, std::as_writable_bytes(std::span(found).subspan(filled)));
    if (!n || *n == 0) break;
    filled += *n;
  }
  std::string_view text = std::string_view(found).substr(0, filled);
  if (!text.starts_with(first_line)) return std::nullopt;
  text.remove_prefix(first_line.size());
  if (text.empty()) return StagingMarker{};
  // A bundle identifier may hold a line break, so the name runs to the marker's last byte.
  if (!text.starts_with(MARKER_EXTENSION_LINE) || !text.ends_with('\n')) return std::nullopt;
  text = text.substr(MARKER_EXTENSION_LINE.size(), text.size() - MARKER_EXTENSION_LINE.size() - 1);
  if (!is_extension_folder_name(text)) return std::nullopt;
  return StagingMarker{std::string(text)};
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

IoResult write_marker(const Path& staging, std::string_view folder_name, std::string_view extension_name) {
  auto marker = open_regular_file(join_path(staging, STAGING_MARKER), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (!marker) return std::unexpected(marker.error());
  const std::string text = marker_text(folder_name, is_extension_folder_name(extension_name) ? extension_name : "");
  if (auto written = write_all(*marker, std::as_bytes(std::span(text))); !written) return written;
  return marker->close();
}

// The staging folder's own descriptor under an exclusive lock, so that two clearers never work on
// one folder; none when it is gone, not a folder, or held by another clearer.
std::optional<UniqueFd> lock_staging_folder(int extensions, const char* name) {
  UniqueFd folder(::openat(extensions, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // The clearer that held the lock before may have removed the folder, and the name may be
  // another's by now.
  struct stat locked {}, named {};
  if (::fstat(folder.get(), &locked) != 0 || ::fstatat(extensions, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  if (locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) return std::nullopt;
  return folder;
}

bool rename_flag_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

// A rename that never replaces what stands at `to`. Where the system cannot promise that, the
// look before the rename leaves a short window, and a folder that is not empty is never replaced anyway.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_unsupported(errno)) return -1;
#endif
  struct stat status {};
  if (::fstatat(to_folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(from_folder, from, to_folder, to);
}

// Moves the previous version inside the staging folder back to its extension folder when that is
// missing: the install ended between its two renames. True when it was moved; false when there is
// none, or when the extension folder is there, which makes it the old version of a finished swap.
Result<bool, IoError> put_back_previous(int folder, int extensions, const std::string& extension_name) {
  struct stat status {};
  if (::fstatat(folder, PREVIOUS_ENTRY, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::last_os_error());
  }
  if (rename_without_replacing(folder, PREVIOUS_ENTRY, extensions, extension_name.c_str()) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  return std::unexpected(IoError::last_os_error());
}

StaleStaging clear_locked_staging(const Path& extensions_dir, int extensions, const std::string& name, int folder,
                                  const StagingMarker& marker) {
  StaleStaging stale{join_path(extensions_dir, name), {}, {}, std::nullopt};
  if (!marker.extension_name.empty()) {
    const Path extension_folder = join_path(extensions_dir, marker.extension_name);
    auto put_back = put_back_previous(folder, extensions, marker.extension_name);
    if (!put_back) {
      // Kept whole: it may hold the user's only copy of that version.
      stale.extension_folder = extension_folder;
      stale.put_back = std::unexpected(put_back.error());
      return stale;
    }
    if (*put_back) stale.extension_folder = extension_folder;
  }
  stale.removed = remove_folder_tree(stale.folder);
  return stale;
}

Result<Path, IoError> create_staging_folder(const Path& extensions_dir, std::string_view extension_name) {
  // A random token collides practically never; a few tries cover the case anyway.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = staging_name();
    Path staging = join_path(extensions_dir, name);
    if (::mkdir(staging.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (auto marked = write_marker(staging, name, extension_name); !marked) {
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

// Puts `content` (inside `staging`) at `target`; what stood at `target` ends up inside `staging`.
// `previous_stranded` tells that the previous entry could not be put back and is still inside `staging`.
IoResult swap_into_place(const Path& staging, const Path& content, const Path& target, bool& previous_stranded) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) {
    if (::rename(content.c_str(), target.c_str()) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }
  if (exchange_entries(content, target)) return {};
  if (!rename_flag_unsupported(errno)) return std::unexpected(IoError::last_os_error());
  return move_in_by_renames(staging, content, target, previous_stranded);
}

}  // namespace

bool is_staging_folder(const Path& extensions_dir, std::string_view name) {
  if (!staging_owner(name)) return false;
  const Path folder = join_path(extensions_dir, name);
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder_fd && read_marker(folder_fd.get(), name).has_value();
}

Result<std::vector<StaleStaging>, IoError> clear_stale_staging(const Path& extensions_dir) {
  std::vector<StaleStaging> cleared;
  // A folder that is missing or that this process may not change holds nothing it could clear.
  if (::access(extensions_dir.c_str(), W_OK | X_OK) != 0) return cleared;
  DirPtr listing(::opendir(extensions_dir.c_str()));
  if (!listing) return std::unexpected(IoError::last_os_error());
  const int extensions = ::dirfd(listing.get());
  while (true) {
    auto next = next_folder_entry(listing.get());
    if (!next) return std::unexpected(next.error());
    if (*next == nullptr) return cleared;
    const std::string name = (*next)->d_name;
    auto owner = staging_owner(name);
    if (!owner || *owner == ::getpid() || process_alive(*owner)) continue;
    auto folder = lock_staging_folder(extensions, name.c_str());
    if (!folder) continue;
    auto marker = read_marker(folder->get(), name);
    if (!marker) continue;
    cleared.push_back(clear_locked_staging(extensions_dir, extensions, name, folder->get(), *marker));
  }
}

IoResult move_in_by_renames(const Path& staging, const Path& content, const Path& target, bool& previous_stranded) {
  const Path aside = join_path(staging, PREVIOUS_ENTRY);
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
  // What this cannot clear stays for a later try; each start reports it.
  (void)clear_stale_staging(extensions_dir);

  auto staging = create_staging_folder(extensions_dir, extension_folder.substr(extension_folder.rfind('/') + 1));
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
  // in place all the same and a later start or install clears what is left.
  discard_staging();
  return {};
}

}  // namespace zerkavo
