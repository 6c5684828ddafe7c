#include "shell/app.hpp"

#include <algorithm>

#include "shell/core_groups.hpp"
#include "shell/invoke_key.hpp"
#include "shell/log.hpp"
#include "shell/platform.hpp"

namespace zerkavo::shell {

namespace {
constexpr std::string_view LOG_TARGET = "zerkavo_shell::app";
}

AppBuilder::AppBuilder() : state_(std::make_shared<ManagedState>()) {}

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::state(std::shared_ptr<ManagedState> state) {
  state_ = std::move(state);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::allow_automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

std::expected<std::shared_ptr<App>, std::string> AppBuilder::build(AppContext context) {
  std::shared_ptr<App> app(new App(std::move(context), std::move(plugins_), std::move(state_), std::move(setup_),
                                   std::move(handler_), automation_));
  if (auto started = app->start_platform(); !started) return std::unexpected(started.error());
  return app;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  auto found = std::ranges::find_if(windows_, [label](const auto& window) { return window->label() == label; });
  return found == windows_.end() ? nullptr : *found;
}

void App::assemble_gate() {
  invoke_keys_ = InvokeKeys{make_invoke_key(), make_invoke_key()};
  start_image_ = current_process_image();
  // The core groups first, then the plugins in their registration order.
  std::vector<Plugin> groups{{"app", std::make_shared<AppGroup>()}, {"event", std::make_shared<EventGroup>(*events_)}};
  groups.insert(groups.end(), plugins_.begin(), plugins_.end());
  gate_ = std::make_unique<CommandGate>(context_.grants, invoke_keys_, handler_, std::move(groups), command_context(),
                                        *this);
}

std::expected<void, std::string> App::restart() {
  auto started = spawn_process(start_image_);
  if (!started) return std::unexpected("cannot start the program again: " + started.error());
  ZERKAVO_SHELL_LOG(LogLevel::debug, LOG_TARGET, "restarting as process {}", *started);
  exit(0);
  return {};
}

std::expected<void, std::string> App::open_with_system(const std::string& uri) {
  return platform::open_with_system(uri);
}

void App::show_message(std::string_view window_label, MessageDialog dialog, std::function<void(std::string)> closed) {
  platform::show_message_dialog(window(window_label).get(), dialog, std::move(closed));
}

void App::on_ready() {
  for (const WindowConfig& config : context_.windows) {
    windows_.push_back(open_window(config));
    ZERKAVO_SHELL_LOG(LogLevel::debug, LOG_TARGET, "created window `{}`", config.label);
  }
  if (setup_) setup_(*this);
}

void App::on_window_closed(const Window& window) {
  ZERKAVO_SHELL_LOG(LogLevel::debug, LOG_TARGET, "window `{}` closed", window.label());
  // Dropping the last reference here makes late replies for this window find it gone.
  std::erase_if(windows_, [&window](const auto& open) { return open.get() == &window; });
  if (windows_.empty()) exit(0);
}

}  // namespace zerkavo::shell
