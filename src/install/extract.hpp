#pragma once
// Unpacking a .zxp package (a ZIP archive) into an extension folder.

#include "error/launcher_error.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

// Unpacks every entry of the archive at `package` below `destination`, which exists.
// Errors are Io or Zip with the texts the page receives. Blocking: call it on the blocking pool.
Result<void> extract_zxp(const Path& package, const Path& destination);

}  // namespace zerkavo
