#include "lib/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "error/fatal.hpp"
#include "error/launcher_error.hpp"
#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/interrupted_installs.hpp"
#include "lib/logging.hpp"
#include "lib/managed_state.hpp"
#include "lib/page_assets.hpp"
#include "posix/posix_object.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "updater/updater.hpp"

namespace zerkavo {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

// Before main: a closed standard descriptor would otherwise be reused by the first file opened,
// and a write to a closed pipe would end the process.
[[gnu::constructor]] void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

using ThreadAttributes = PosixObject<pthread_attr_t, &pthread_attr_init, &pthread_attr_destroy>;

// Runs `build_context` on its own thread with a large stack and waits for it at once.
shell::AppContext build_context_on_context_thread(const shell::AssetTable& assets) {
  struct Job {
    const shell::AssetTable* assets;
    std::optional<shell::AppContext> context;
  } job{&assets, std::nullopt};

  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(attributes.get(), CONTEXT_THREAD_STACK_SIZE);
  pthread_t context_thread{};
  if (error == 0) {
    error = pthread_create(
        &context_thread, attributes.get(),
        [](void* data) -> void* {
          pthread_setname_np(pthread_self(), "context_thread");
          auto* job = static_cast<Job*>(data);
          job->context = build_context(*job->assets);
          return nullptr;
        },
        &job);
  }
  if (error != 0) fatal("unable to create thread with 8MiB stack: " + IoError::from_errno(error).text());
  pthread_join(context_thread, nullptr);
  return std::move(*job.context);
}

void on_setup(shell::App& app) {
  if (log_enabled(LogLevel::info, LAUNCHER_LOG_TARGET)) {
    write_log(LogLevel::info, LAUNCHER_LOG_TARGET,
              "Zerkavo Plugin Launcher v" + app.package_info().version.to_string() + " starting");
  }
  // Once the window is up: the file work runs beside the first paint, never ahead of it.
  start_clearing_interrupted_installs();
}

// The shell's plugins in registration order.
std::vector<shell::Plugin> shell_plugins() {
  return {shell::opener_plugin(), shell::shell_plugin(), shell::dialog_plugin(), updater::updater_plugin(),
          shell::process_plugin()};
}

// End-to-end tests drive the window through WebDriver; nothing else may.
bool automation_requested() {
  const char* value = std::getenv("ZERKAVO_WEBDRIVER");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

void run() {
  init_logging();

  shell::AppBuilder builder;
  for (auto& plugin : shell_plugins()) builder.plugin(std::move(plugin));
  builder.state(make_managed_state());
  builder.setup(&on_setup);
  builder.invoke_handler(&dispatch_command);
  builder.allow_automation(automation_requested());

  shell::AppContext context = build_context_on_context_thread(page_assets());
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while running the application: " + app.error());

  int exit_code = (*app)->run();
  std::fflush(stdout);
  std::exit(exit_code);
}

}  // namespace zerkavo
