#include "support/folder_snapshot.hpp"

#include <system_error>

#include "support/temp_dir.hpp"

namespace zerkavo::testing {

FolderSnapshot snapshot_folder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  FolderSnapshot snapshot;
  std::error_code error;
  auto describe = [](const fs::directory_entry& entry) -> std::string {
    if (entry.is_symlink()) return "link -> " + fs::read_symlink(entry.path()).string();
    if (entry.is_directory()) return "folder";
    return "file: " + read_file(entry.path());
  };
  const fs::directory_entry top(root, error);
  if (error || (!top.is_symlink() && !top.exists())) return snapshot;
  snapshot["."] = describe(top);
  if (top.is_symlink() || !top.is_directory()) return snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    snapshot[fs::relative(entry.path(), root).string()] = describe(entry);
  }
  return snapshot;
}

}  // namespace zerkavo::testing
