#pragma once
// An install in another process that stops half-way through unpacking, leaving its staging folder:
// either the process ends there (as when the launcher is killed) or it waits until released.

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

}  // namespace zerkavo::testing
