#pragma once
// Replacing the program's own file with a new one: the new file is written beside the old one, so
// the final rename stays on one file system and either leaves the old file whole or puts the new
// one in its place in one step.

#include <cstddef>
#include <span>
#include <vector>

#include "error/launcher_error.hpp"
#include "paths/paths.hpp"
#include "paths/unique_fd.hpp"

namespace zerkavo::updater {

// The real path of the running program (symbolic links resolved); empty when it cannot be told.
Path running_program_path();

// A new program file in the making, removed again unless it was installed. It holds an exclusive
// lock (flock) on its file for as long as it has it, which tells a start's clean-up that the file
// is still in use.
class StagedProgram {
 public:
  // A fresh file in the target's folder, readable and writable by its owner only: nothing can
  // run it before it is installed.
  static Result<StagedProgram, IoError> create(const Path& target);

  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&& other) noexcept;
  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;
  ~StagedProgram();

  const Path& path() const { return path_; }
  IoResult write(std::span<const std::byte> bytes);
  // Flushes the content to disk, gives it the target's permission bits and renames it over the
  // target; any failure leaves the target as it was. Spent afterwards.
  IoResult install();

 private:
  StagedProgram(Path target, Path path, UniqueFd file)
      : target_(std::move(target)), path_(std::move(path)), file_(std::move(file)) {}
  void discard();

  Path target_;
  Path path_;  // empty once installed or moved from
  UniqueFd file_;
};

// A staged file that an interrupted update left behind, and whether it could be removed.
struct StagedLeftover {
  Path path;
  IoResult removed;
};

// Removes the files that interrupted updates left beside `target`: plain files named as `create`
// names them, never through a link, and only those no StagedProgram holds. Answers each one it
// removed or failed to remove, or why the folder could not be read. Blocks.
Result<std::vector<StagedLeftover>, IoError> remove_staged_leftovers(const Path& target);

}  // namespace zerkavo::updater
