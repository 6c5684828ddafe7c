#pragma once
// The self-update service, the shell's `updater` command group:
//   check                 asks the configured feed for a newer release; null, or the release
//                         with `rid`, the handle of the pending update kept here;
//   download              downloads and verifies it, and keeps it for `install`;
//   install               puts a downloaded update in place of the program file;
//   download_and_install  both in one go.
// Downloads report on the `onEvent` channel: "Started" with the announced size, "Progress" per
// received piece, "Finished" once the file is complete. Nothing is installed unless its minisign
// signature verifies against the configured public key.

#include <memory>
#include <string_view>

#include "paths/paths.hpp"
#include "shell/command_gate.hpp"

namespace zerkavo::updater {

struct UpdaterOptions {
  // A shipped program fetches its feed and its updates over https only; tests serve them from
  // 127.0.0.1 over plain http.
  bool allow_plain_http = false;
  // The program file an update replaces; empty means the running program's real path.
  Path install_target;
};

class UpdaterGroup final : public shell::CommandGroup {
 public:
  // Sets off, on the blocking pool, the removal of what interrupted updates left beside the
  // program file.
  explicit UpdaterGroup(UpdaterOptions options = {});
  ~UpdaterGroup() override;

  bool handle(std::string_view command, CommandRequest& request, const shell::Caller& caller) override;

  struct Updates;

 private:
  std::shared_ptr<Updates> updates_;
};

// The group as the plugin "updater": self-update from the configured feed (https only),
// replacing the running program.
shell::Plugin updater_plugin(UpdaterOptions options = {});

}  // namespace zerkavo::updater
