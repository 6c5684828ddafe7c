#pragma once
// An install in another process that stops half-way through unpacking, leaving its staging folder:
// either the process ends there (as when the launcher is killed) or it waits until released. And
// the staging folder of an install that ended between its two renames.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zerkavo::testing {

class HalfInstall {
 public:
  // `running`: the process stays alive, half-way, until this object goes.
  HalfInstall(const std::filesystem::path& extensions, bool running);
  ~HalfInstall();
  HalfInstall(const HalfInstall&) = delete;
  HalfInstall& operator=(const HalfInstall&) = delete;

  // The name of the staging folder it left in the extensions folder.
  const std::string& staging_name() const { return staging_name_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string staging_name_;
};

// A process id that belonged to a process which has ended.
pid_t ended_process_id();

// The staging folder that a launcher with the process id `owner` leaves when it ends after moving
// an extension's folder aside into `previous` (here one manifest reading "old") and before moving
// the new one in. Its marker holds the line naming the folder and then `marker_rest`. Answers the
// folder's name.
std::string strand_previous_version(const std::filesystem::path& extensions, pid_t owner,
                                    const std::string& marker_rest);

}  // namespace zerkavo::testing
