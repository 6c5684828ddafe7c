#pragma once
// The one gate every page request passes before anything runs: the page's origin, the invoke
// key, the grants, then the launcher's commands or a built-in command group.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command/command_request.hpp"
#include "shell/app_context.hpp"
#include "shell/grants.hpp"
#include "shell/webview.hpp"

namespace zerkavo::shell {

// What a native message dialog shows; `kind` is "info", "warning" or "error".
struct MessageDialog {
  std::string message;
  std::string title;
  std::string kind = "info";
  std::string ok_label;  // empty for the platform's own
};

// What built-in commands may ask of the running application (main thread only).
class AppControl {
 public:
  virtual ~AppControl() = default;
  virtual const AppContext& context() const = 0;
  virtual void exit(int code) = 0;
  // Starts the same program again, with the same arguments and environment, and ends this one.
  virtual std::expected<void, std::string> restart() = 0;
  // Hands the URL or path to the system's default handler.
  virtual std::expected<void, std::string> open_with_system(const std::string& uri) = 0;
  // Shows a modal message on the window; `closed` gets the label of the button pressed.
  virtual void show_message(std::string_view window_label, MessageDialog dialog,
                            std::function<void(std::string)> closed) = 0;
};

// Who made a call, for the built-in commands.
struct Caller {
  AppControl& app;
  std::shared_ptr<Webview> webview;
};

// A group of the shell's built-in commands, reached as "plugin:{group}|{command}".
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  // True when the group knows the command: the request is then answered exactly once.
  virtual bool handle(std::string_view command, CommandRequest& request, const Caller& caller) = 0;
};

struct Plugin {
  std::string name;
  std::shared_ptr<CommandGroup> commands;  // null for a plugin without commands
};

// Launcher commands: true when the name is known and the request taken over.
using CommandHandler = std::function<bool(CommandRequest&)>;

// The arguments as they left the page: JSON text, or raw bytes.
using RequestBody = std::variant<std::string, RawBytes>;

struct PageRequest {
  std::string name;
  RequestBody body;
  std::string page_url;  // the address of the page as the web view reports it
  std::string invoke_key;
  std::shared_ptr<Webview> webview;
  Reply reply;
};

enum class GateOutcome { launcher_command, group_command, refused, dropped };

// The keys the shell hands its page-side bridge: one goes only into the launcher's own
// documents; the other into every other document, whose requests are then remote whatever
// address the web view reports at the time.
struct InvokeKeys {
  std::string app_page;
  std::string other_page;
};

// True for the application's own pages.
bool is_local_page(std::string_view page_url);

class CommandGate {
 public:
  CommandGate(const GrantTable& grants, InvokeKeys invoke_keys, CommandHandler launcher_commands,
              std::vector<Plugin> groups, CommandContext context, AppControl& app);

  GateOutcome handle(PageRequest request);

 private:
  const GrantTable& grants_;
  InvokeKeys invoke_keys_;
  CommandHandler launcher_commands_;
  std::vector<Plugin> groups_;
  CommandContext context_;
  AppControl& app_;
};

}  // namespace zerkavo::shell
