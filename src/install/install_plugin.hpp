#pragma once
// Installing or updating one extension: download, digest check, unpacking, progress events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "error/launcher_error.hpp"
#include "install/install_state.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

inline constexpr std::string_view INSTALL_PROGRESS_EVENT = "plugin:install-progress";

enum class InstallPhase { downloading, verifying, installing, done, cancelled };

std::string_view install_phase_name(InstallPhase phase);

// The payload of the progress event.
struct InstallProgress {
  std::string bundle_id;
  InstallPhase phase = InstallPhase::downloading;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
};

// Keys in the order the page's listeners see them: bundleId, phase, bytesDone, bytesTotal.
nlohmann::ordered_json write_install_progress(const InstallProgress& progress);

// Sends the event to every listener. Thread-safe; nothing happens without an application handle.
void emit_install_progress(AppHandle* app, std::string_view bundle_id, InstallPhase phase, std::uint64_t bytes_done,
                           std::optional<std::uint64_t> bytes_total);

// True when `expected` is 64 hexadecimal digits (either case) naming `actual` (lower case).
bool digest_matches(std::string_view expected, std::string_view actual);
// The bare message of a failed digest check; it names both digests where the expected one is one.
std::string digest_mismatch_message(std::string_view expected, std::string_view actual);

// The step that puts the package in place: removing the old folder, creating the new one and
// unpacking into it, as one job.
using UnpackingJob = std::function<Result<void>()>;

// Runs the job on the blocking pool and waits for it. Its own errors pass on unchanged; a job that
// breaks down instead, wherever in it, answers the bare "zip extract join: {}" with the runtime's
// description. Exposed for its tests.
asio::awaitable<Result<void>> run_unpacking_job(UnpackingJob job);

asio::awaitable<CommandOutcome> install_plugin(const CommandRequest& request);

}  // namespace zerkavo
