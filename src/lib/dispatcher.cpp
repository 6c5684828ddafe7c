#include "lib/dispatcher.hpp"

#include <array>
#include <string_view>

#include "command/outcome.hpp"
#include "hosts/detect_hosts.hpp"
#include "install/install_plugin.hpp"
#include "install/install_state.hpp"
#include "install/launch_host_app.hpp"
#include "install/installed_plugins.hpp"
#include "install/recommended_install_dir.hpp"
#include "manifest/fetch_manifest.hpp"
#include "runtime/runtime.hpp"

namespace zerkavo {

namespace {

using InlineCommand = CommandOutcome (*)(const CommandRequest&);
using TaskCommand = asio::awaitable<CommandOutcome> (*)(const CommandRequest&);

struct CommandEntry {
  std::string_view name;
  InlineCommand run_inline;
  TaskCommand run_task;
};

constexpr std::array COMMANDS{
    CommandEntry{"fetch_manifest", nullptr, &fetch_manifest},
    CommandEntry{"detect_adobe_hosts", nullptr, &detect_adobe_hosts},
    CommandEntry{"list_installed_plugins", nullptr, &list_installed_plugins},
    CommandEntry{"recommended_install_dir", &recommended_install_dir, nullptr},
    CommandEntry{"uninstall_plugin", nullptr, &uninstall_plugin},
    CommandEntry{"install_plugin", nullptr, &install_plugin},
    CommandEntry{"cancel_install", nullptr, &cancel_install},
    CommandEntry{"launch_host_app", nullptr, &launch_host_app},
};

}  // namespace

bool dispatch_command(CommandRequest& request) {
  for (const auto& entry : COMMANDS) {
    if (entry.name != request.name) continue;
    if (entry.run_inline != nullptr) {
      answer(request.reply, entry.run_inline(request));
    } else {
      Reply reply = std::move(request.reply);
      auto task = [command = entry.run_task, request = std::move(request)] { return command(request); };
      spawn_task(answer_from_task(std::move(reply), std::move(task)));
    }
    return true;
  }
  return false;
}

}  // namespace zerkavo
