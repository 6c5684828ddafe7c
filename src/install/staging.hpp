#pragma once
// Replacing an extension's folder only once its new content is complete. The new content is
// unpacked into a staging folder inside the same extensions folder (so the final rename cannot
// cross file systems) and swapped in at the end; any failure leaves the previous folder as it was.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "error/launcher_error.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

// Staging folders are named STAGING_PREFIX + process id + "-" + 16 hexadecimal digits: the name
// does not depend on the bundle identifier, so it fits whatever the identifier's length, and the
// process id tells a later install whether the folder's owner is gone. Any folder name is also a
// bundle identifier, so the name alone proves nothing: each staging folder holds the file
// STAGING_MARKER, written before anything else, and only a folder with a valid marker is ever
// hidden from the listing or cleared. The marker also names the extension folder the install is
// for, so that a previous version stranded in the staging folder can be put back.
inline constexpr std::string_view STAGING_PREFIX = ".zerkavo-staging-";
inline constexpr std::string_view STAGING_MARKER = "zerkavo-staging-marker";

// Whether the entry `name` of `extensions_dir` is a staging folder that an install made: a name of
// the staging form, a folder (not a link to one) and a marker written for that name. Blocking.
bool is_staging_folder(const Path& extensions_dir, std::string_view name);

// A staging folder that an ended install left behind, as a clearing found it.
struct StaleStaging {
  Path folder;
  // The extension folder whose previous version was stranded in `folder`, the install having
  // ended between moving it aside and moving the new one in; empty when there was none.
  Path extension_folder;
  // Moving that previous version back; success when there was none to move.
  IoResult put_back;
  // Removing the folder; none when it was kept because the previous version could not go back.
  std::optional<IoResult> removed;
};

// Clears the staging folders in `extensions_dir` left by installs whose process has ended, first
// putting back a previous version stranded in one whose extension folder is missing. Never a
// folder of this process or of a running one, one without a valid marker, or one that another
// clearer holds; links are never followed. A folder that is missing or that this process may not
// change answers nothing. Answers each staging folder it took on, or why the folder could not be
// read. Blocking.
Result<std::vector<StaleStaging>, IoError> clear_stale_staging(const Path& extensions_dir);

// Fills a fresh folder with the new content.
using FillFolder = std::function<Result<void>(const Path& folder)>;

// Creates `extensions_dir` with its missing parents, clears staging folders left by installs whose
// process has ended, fills a staging folder with `fill` and then puts it at `extension_folder`
// (a direct child of `extensions_dir`). Whatever stood there before (a folder, a file or a symbolic
// link, which is not followed) is removed only after the new folder is in its place.
// On failure, everything this call created is removed again. Blocking: call it on the blocking pool.
Result<void> replace_extension_folder(const Path& extensions_dir, const Path& extension_folder, const FillFolder& fill);

// The swap for systems that cannot exchange two entries atomically: moves `target` aside into
// `staging`, moves `content` in, and puts the old entry back when the second move fails
// (`previous_stranded` when even that fails). Exposed for its tests.
IoResult move_in_by_renames(const Path& staging, const Path& content, const Path& target, bool& previous_stranded);

}  // namespace zerkavo
