#include "lib/interrupted_installs.hpp"

#include "install/staging.hpp"
#include "lib/logging.hpp"
#include "paths/paths.hpp"
#include "runtime/runtime.hpp"
#include "text/text.hpp"

namespace zerkavo {

namespace {

constexpr InstallScope SCOPES[] = {InstallScope::user, InstallScope::system};

void log_cleared(const StaleStaging& stale) {
  const std::string folder = decode_utf8_lossy(stale.folder);
  if (!stale.put_back) {
    ZERKAVO_SHELL_LOG(LogLevel::warn, LAUNCHER_LOG_TARGET,
                      "could not put back the previous version of {} from {}, left by an interrupted install: {}",
                      decode_utf8_lossy(stale.extension_folder), folder, stale.put_back.error().text());
    return;
  }
  if (!stale.extension_folder.empty()) {
    ZERKAVO_SHELL_LOG(LogLevel::info, LAUNCHER_LOG_TARGET,
                      "put back the previous version of {} from {}, left by an interrupted install",
                      decode_utf8_lossy(stale.extension_folder), folder);
  }
  if (!stale.removed) return;
  if (*stale.removed) {
    ZERKAVO_SHELL_LOG(LogLevel::info, LAUNCHER_LOG_TARGET, "removed {}, left by an interrupted install", folder);
  } else {
    ZERKAVO_SHELL_LOG(LogLevel::warn, LAUNCHER_LOG_TARGET, "could not remove {}, left by an interrupted install: {}",
                      folder, stale.removed->error().text());
  }
}

asio::awaitable<void> clear_interrupted_installs() {
  for (InstallScope scope : SCOPES) {
    auto extensions_dir = cep_extensions_dir(scope);
    if (!extensions_dir) continue;
    auto job = [dir = *extensions_dir] { return clear_stale_staging(dir); };
    auto cleared = flatten_job(co_await run_blocking(std::move(job)));
    if (!cleared) {
      ZERKAVO_SHELL_LOG(LogLevel::warn, LAUNCHER_LOG_TARGET,
                        "could not look for leftovers of interrupted installs in {}: {}",
                        decode_utf8_lossy(*extensions_dir), cleared.error().text());
      continue;
    }
    for (const auto& stale : *cleared) log_cleared(stale);
  }
}

}  // namespace

void start_clearing_interrupted_installs() { spawn_task(clear_interrupted_installs()); }

}  // namespace zerkavo
