#pragma once
// The application shell: one event loop on the main thread, the configured windows with their
// web views on the embedded page files, managed state, plugins and the command handler.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_request.hpp"
#include "shell/app_context.hpp"
#include "shell/events.hpp"

namespace zerkavo::shell {

// A group of the shell's built-in commands, reached as "plugin:{group}|{command}".
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  // True when the group knows the command: the request is then answered exactly once.
  virtual bool handle(std::string_view command, CommandRequest& request) = 0;
};

struct Plugin {
  std::string name;
  std::shared_ptr<CommandGroup> commands;  // null for a plugin without commands
};

class App;

// Launcher commands: true when the name is known and the request taken over.
using CommandHandler = std::function<bool(CommandRequest&)>;
using SetupHook = std::function<void(App&)>;

class Window {
 public:
  struct Backend;

  Window(WindowConfig config, std::unique_ptr<Backend> backend);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  Backend& backend() { return *backend_; }

 private:
  WindowConfig config_;
  std::unique_ptr<Backend> backend_;
};

class AppBuilder {
 public:
  AppBuilder();

  // Plugins keep the order in which they are registered.
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& state(std::shared_ptr<ManagedState> state);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Everything the platform needs before its event loop runs; an error text when it cannot start.
  std::expected<std::shared_ptr<App>, std::string> build(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  CommandHandler handler_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  struct Backend;

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }
  const PackageInfo& package_info() const { return context_.package; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const std::shared_ptr<ManagedState>& state() const { return state_; }
  const CommandHandler& command_handler() const { return handler_; }
  EventRouter& events() { return *events_; }

  // What a command receives to reach the page and the managed state.
  CommandContext command_context() const { return CommandContext{events_, state_}; }

  // The windows that are open (main thread only).
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  std::shared_ptr<Window> window(std::string_view label) const;

  // Takes the calling (main) thread until the event loop ends; the loop's exit code. When the
  // loop is ready it creates the configured windows and then calls the setup hook.
  int run();
  // Ends the event loop with this exit code (main thread).
  void exit(int code);

  // Called by the platform back end on the main thread: the loop is ready; a window is gone.
  void on_ready();
  void on_window_closed(const Window& window);

 private:
  friend class AppBuilder;
  App(AppContext context, std::vector<Plugin> plugins, std::shared_ptr<ManagedState> state, SetupHook setup,
      CommandHandler handler);

  // Implemented by the platform back end.
  std::expected<void, std::string> start_platform();
  std::shared_ptr<Window> open_window(const WindowConfig& config);

  AppContext context_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  CommandHandler handler_;
  std::shared_ptr<EventRouter> events_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace zerkavo::shell
