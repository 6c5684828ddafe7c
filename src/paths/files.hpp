#pragma once
// Opening files and creating folders the way the launcher needs on any file system: a FIFO or a
// device where a file is expected never blocks the caller, and folder errors are the system's own.

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <memory>
#include <string_view>

#include "error/launcher_error.hpp"
#include "paths/paths.hpp"
#include "paths/unique_fd.hpp"

namespace zerkavo {

// Opens `name` below the folder descriptor `folder` (or AT_FDCWD) with `flags`, which should not
// include O_CREAT unless `mode` is meant. The open itself never waits (on a FIFO without a writer,
// for one), and anything that turns out not to be a plain file is refused: a folder with the
// system's EISDIR, a FIFO, socket or device with "not a regular file". Links are followed unless
// `flags` holds O_NOFOLLOW. The descriptor returned blocks as usual.
Result<UniqueFd, IoError> open_regular_file_at(int folder, const char* name, int flags, mode_t mode = 0666);
inline Result<UniqueFd, IoError> open_regular_file(const Path& path, int flags, mode_t mode = 0666) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), flags, mode);
}

// The folder part of a path ("/" for a name at the root); empty for a bare name.
std::string_view parent_of(std::string_view path);

// mkdir -p with mode 0777 under the umask: an existing folder (or a link to one) is no error, and a
// plain file in the way answers the system's own EEXIST or ENOTDIR, never one that was inferred.
IoResult create_folder_all(const Path& path);

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owner of one open folder listing.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The next entry of a listing, "." and ".." left out; null at the end.
std::expected<const dirent*, IoError> next_folder_entry(DIR* dir);

// Removes the folder and everything inside it without following any link: a link inside goes as
// a link, and a link in the folder's own place is refused with the system's ELOOP. Stops at the
// first failure, which leaves the rest in place.
IoResult remove_folder_tree(const Path& folder);

}  // namespace zerkavo
