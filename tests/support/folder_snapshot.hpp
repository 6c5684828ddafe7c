#pragma once
// What a folder holds, as one comparable value: every entry below it by relative path, with a
// file's contents, a symbolic link's target or a mark for a folder.

#include <filesystem>
#include <map>
#include <string>

namespace zerkavo::testing {

using FolderSnapshot = std::map<std::string, std::string>;

// Empty when nothing is there. Links are recorded, not followed.
FolderSnapshot snapshot_folder(const std::filesystem::path& root);

}  // namespace zerkavo::testing
