#include "support/half_install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

#include "install/staging.hpp"
#include "support/temp_dir.hpp"

namespace zerkavo::testing {

namespace {

namespace fs = std::filesystem;

std::set<std::string> staging_names(const fs::path& extensions) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(extensions)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(STAGING_PREFIX)) found.insert(name);
  }
  return found;
}

}  // namespace

HalfInstall::HalfInstall(const fs::path& extensions, bool running) {
  fs::create_directories(extensions);
  const auto before = staging_names(extensions);
  int ready[2], hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    replace_extension_folder(extensions, extensions / "com.maker.half", [&](const Path& folder) -> Result<void> {
      write_file(fs::path(folder) / "CSXS" / "manifest.xml", "<ExtensionManifest ExtensionBundleVersion=\"9.9.9\"/>");
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      char released = 0;
      if (running) (void)::read(hold[0], &released, 1);  // returns once the parent closes its end
      ::_exit(0);
    });
    ::_exit(1);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  char signal = 0;
  const bool staged = ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);
  if (!running) {
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  if (!staged) throw std::runtime_error("the half install never reached its unpacking");
  for (const auto& name : staging_names(extensions)) {
    if (!before.contains(name)) staging_name_ = name;
  }
}

HalfInstall::~HalfInstall() {
  ::close(hold_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

pid_t ended_process_id() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string strand_previous_version(const fs::path& extensions, pid_t owner, const std::string& marker_rest) {
  const std::string name = std::string(STAGING_PREFIX) + std::to_string(owner) + "-00000000000000a1";
  write_file(extensions / name / STAGING_MARKER, "Zerkavo Launcher staging folder " + name + "\n" + marker_rest);
  write_file(extensions / name / "previous" / "CSXS" / "manifest.xml", "old");
  write_file(extensions / name / "content" / "CSXS" / "manifest.xml", "new");
  return name;
}

}  // namespace zerkavo::testing
