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
#include "shell/command_gate.hpp"
#include "shell/events.hpp"
#include "shell/process_image.hpp"

namespace zerkavo::shell {

class App;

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
  // Lets a WebDriver session drive the window's web view; never on a normal start.
  AppBuilder& allow_automation(bool allowed);

  // Everything the platform needs before its event loop runs; an error text when it cannot start.
  std::expected<std::shared_ptr<App>, std::string> build(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  CommandHandler handler_;
  bool automation_ = false;
};

class App final : public AppControl, public std::enable_shared_from_this<App> {
 public:
  struct Backend;

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const override { return context_; }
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
  void exit(int code) override;
  std::expected<void, std::string> restart() override;
  std::expected<void, std::string> open_with_system(const std::string& uri) override;
  void show_message(std::string_view window_label, MessageDialog dialog,
                    std::function<void(std::string)> closed) override;

  // Every page request passes here first (main thread).
  CommandGate& gate() { return *gate_; }
  // The random texts the page's bridge proves itself with; made once per process start.
  const InvokeKeys& invoke_keys() const { return invoke_keys_; }

  // Called by the platform back end on the main thread: the loop is ready; a window is gone.
  void on_ready();
  void on_window_closed(const Window& window);

 private:
  friend class AppBuilder;
  App(AppContext context, std::vector<Plugin> plugins, std::shared_ptr<ManagedState> state, SetupHook setup,
      CommandHandler handler, bool automation);

  // The gate and the shell's own command groups; called by the constructor.
  void assemble_gate();

  // Implemented by the platform back end.
  std::expected<void, std::string> start_platform();
  std::shared_ptr<Window> open_window(const WindowConfig& config);

  AppContext context_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<ManagedState> state_;
  SetupHook setup_;
  CommandHandler handler_;
  std::shared_ptr<EventRouter> events_;
  InvokeKeys invoke_keys_;
  bool automation_;
  std::unique_ptr<CommandGate> gate_;
  ProcessImage start_image_;  // taken before the platform starts, for a restart
  std::vector<std::shared_ptr<Window>> windows_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace zerkavo::shell
