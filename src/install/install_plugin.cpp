#include "install/install_plugin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <span>
#include <utility>

#include "command/arguments.hpp"
#include "digest/sha256.hpp"
#include "http/http_client.hpp"
#include "install/extract.hpp"
#include "install/installed_plugins.hpp"
#include "install/staging.hpp"
#include "paths/files.hpp"
#include "paths/unique_fd.hpp"
#include "runtime/runtime.hpp"
#include "text/text.hpp"

// GCC 12 pairs the aligned allocation of asio's frame recycler with its sized delete once it inlines
// the frames of these large coroutines, and warns; asio allocates and frees them consistently.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zerkavo {

namespace {

constexpr std::string_view PHASE_NAMES[] = {"downloading", "verifying", "installing", "done", "cancelled"};

// One install's fixed inputs, shared by its steps.
struct InstallJob {
  AppHandle* app;
  std::string bundle_id;
  std::string zxp_url;
  std::optional<std::string> expected_sha256;
  Path extensions_dir;
  Path extension_folder;
  CancelFlag cancel_flag;

  void emit(InstallPhase phase, std::uint64_t bytes_done = 0,
            std::optional<std::uint64_t> bytes_total = std::nullopt) const {
    emit_install_progress(app, bundle_id, phase, bytes_done, bytes_total);
  }
};

// Ends an install's registration however the install leaves, a task that throws included: a
// registration left behind would refuse every later install of that extension.
class InstallRegistration {
 public:
  InstallRegistration(InstallState& state, std::string_view bundle_id) : state_(state), bundle_id_(bundle_id) {}
  InstallRegistration(const InstallRegistration&) = delete;
  InstallRegistration& operator=(const InstallRegistration&) = delete;
  ~InstallRegistration() { end(); }

  void end() {
    if (std::exchange(ended_, true)) return;
    state_.end_install(bundle_id_);
  }

 private:
  InstallState& state_;
  std::string bundle_id_;
  bool ended_ = false;
};

Result<void> create_folder(const Path& folder) {
  if (auto created = create_folder_all(folder); !created) return std::unexpected(LauncherError::io(created.error()));
  return {};
}

Result<UniqueFd, IoError> create_package_file(const Path& path) {
  return open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
}

// The transfer itself holds no thread; each of the file's steps is a job on the blocking pool,
// awaited before the transfer goes on, so at most a chunk or two is held in memory.
asio::awaitable<Result<void>> download_package(const InstallJob& job, const Path& package_file) {
  UniqueFd file;
  std::optional<LauncherError> failure;
  bool cancelled = false;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;

  HttpStreamHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> asio::awaitable<Flow> {
    bytes_total = head.content_length;
    // An older package of that name is emptied only now that the status is accepted.
    auto create = [&package_file] { return create_package_file(package_file); };
    auto created = flatten_job(co_await run_blocking(std::move(create)));
    if (!created) {
      failure = LauncherError::io(std::move(created.error()));
      co_return Flow::stop;
    }
    file = std::move(*created);
    co_return Flow::proceed;
  };
  handlers.on_chunk = [&](std::span<const std::byte> chunk) -> asio::awaitable<Flow> {
    if (cancel_requested(job.cancel_flag)) {
      cancelled = true;
      co_return Flow::stop;
    }
    auto write = [&file, chunk] { return write_all(file, chunk); };
    auto written = flatten_job(co_await run_blocking(std::move(write)));
    if (!written) {
      failure = LauncherError::io(std::move(written.error()));
      co_return Flow::stop;
    }
    bytes_done += chunk.size();
    job.emit(InstallPhase::downloading, bytes_done, bytes_total);
    co_return Flow::proceed;
  };
  // A server that stops sending must not make a cancellation wait for the next chunk.
  handlers.on_idle = [&]() -> asio::awaitable<Flow> {
    if (!cancel_requested(job.cancel_flag)) co_return Flow::proceed;
    cancelled = true;
    co_return Flow::stop;
  };

  const HttpOptions options;
  auto transfer = co_await http_get_stream(job.zxp_url, options, handlers);
  // A receive error once the body has begun is read like a chunk: a set flag wins over it.
  if (!transfer && file && cancel_requested(job.cancel_flag)) cancelled = true;
  if (cancelled) {
    // A package that cannot be deleted stays; cancelled all the same.
    auto remove = [&file, &package_file] {
      file.reset();
      ::unlink(package_file.c_str());
    };
    co_await run_blocking(std::move(remove));
    co_return std::unexpected(LauncherError::cancelled());
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  if (!transfer) co_return std::unexpected(LauncherError::http(std::move(transfer.error().text)));
  auto close = [&file] { return file.close(); };
  auto closed = flatten_job(co_await run_blocking(std::move(close)));
  if (!closed) co_return std::unexpected(LauncherError::io(std::move(closed.error())));
  co_return Result<void>{};
}

asio::awaitable<Result<InstalledPlugin>> run_install(const InstallJob& job) {
  job.emit(InstallPhase::downloading);

  auto support_dir = application_support_dir();
  if (!support_dir) {
    co_return std::unexpected(LauncherError::io(
        IoError::with_message(IoError::Kind::NotFound, "could not resolve launcher data directory")));
  }
  const Path data_dir = join_path(*support_dir, "ZerkavoLauncher");
  if (auto created = create_folder(data_dir); !created) co_return std::unexpected(created.error());

  const Path downloads_dir = join_path(data_dir, "downloads");
  auto create_downloads = [&downloads_dir] { return create_folder(downloads_dir); };
  auto downloads = flatten_job(co_await run_blocking(std::move(create_downloads)));
  if (!downloads) co_return std::unexpected(downloads.error());

  const Path package_file = join_path(downloads_dir, job.bundle_id + ".zxp");
  if (auto downloaded = co_await download_package(job, package_file); !downloaded) {
    co_return std::unexpected(downloaded.error());
  }
  if (auto go_on = co_await check_cancelled(job.cancel_flag, package_file); !go_on) {
    co_return std::unexpected(go_on.error());
  }

  if (job.expected_sha256) {
    job.emit(InstallPhase::verifying);
    auto compute_digest = [&package_file] { return sha256_file_hex(package_file); };
    auto digest = flatten_job(co_await run_blocking(std::move(compute_digest)));
    if (!digest) co_return std::unexpected(LauncherError::io(std::move(digest.error())));
    if (!digest_matches(*job.expected_sha256, *digest)) {
      co_return std::unexpected(LauncherError::other(digest_mismatch_message(*job.expected_sha256, *digest)));
    }
    if (auto go_on = co_await check_cancelled(job.cancel_flag, package_file); !go_on) {
      co_return std::unexpected(go_on.error());
    }
  }

  // From here on the install runs to its end: a cancellation no longer applies.
  job.emit(InstallPhase::installing);
  UnpackingJob replace = [&job, &package_file] {
    return replace_extension_folder(job.extensions_dir, job.extension_folder,
                                    [&package_file](const Path& folder) { return extract_zxp(package_file, folder); });
  };
  if (auto replaced = co_await run_unpacking_job(std::move(replace)); !replaced) {
    co_return std::unexpected(replaced.error());
  }
  job.emit(InstallPhase::done, 1, 1);

  auto read_version = [&job] { return read_bundle_version(job.extension_folder); };
  auto version = co_await run_blocking(std::move(read_version));
  co_return InstalledPlugin{job.bundle_id, version.value_or(std::nullopt),
                            decode_utf8_lossy(job.extension_folder)};
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_digest_text(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_hex_digit);
}

}  // namespace

asio::awaitable<Result<void>> run_unpacking_job(UnpackingJob job) {
  auto outcome = co_await run_blocking(std::move(job));
  // The runtime's fixed description, never an exception's text: that may name a path, and a path
  // may hold a word the page reads as a cancellation.
  if (!outcome) co_return std::unexpected(LauncherError::other("zip extract join: " + outcome.error().text()));
  co_return std::move(*outcome);
}

std::string_view install_phase_name(InstallPhase phase) { return PHASE_NAMES[static_cast<std::size_t>(phase)]; }

nlohmann::ordered_json write_install_progress(const InstallProgress& progress) {
  nlohmann::ordered_json payload;
  payload["bundleId"] = progress.bundle_id;
  payload["phase"] = install_phase_name(progress.phase);
  payload["bytesDone"] = progress.bytes_done;
  payload["bytesTotal"] = progress.bytes_total ? nlohmann::ordered_json(*progress.bytes_total) : nullptr;
  return payload;
}

void emit_install_progress(AppHandle* app, std::string_view bundle_id, InstallPhase phase, std::uint64_t bytes_done,
                           std::optional<std::uint64_t> bytes_total) {
  if (app == nullptr) return;
  app->emit(INSTALL_PROGRESS_EVENT,
            write_install_progress(InstallProgress{std::string(bundle_id), phase, bytes_done, bytes_total}));
}

bool digest_matches(std::string_view expected, std::string_view actual) {
  if (!is_digest_text(expected) || expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(expected[i])) != actual[i]) return false;
  }
  return true;
}

std::string digest_mismatch_message(std::string_view expected, std::string_view actual) {
  // Any other text is not echoed: it comes from outside and could hold a word the page reads as
  // a cancellation.
  if (!is_digest_text(expected)) {
    return "sha256 mismatch: the expected digest is not 64 hexadecimal digits; the package's digest is " +
           std::string(actual);
  }
  std::string lower(expected);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "sha256 mismatch: expected " + lower + ", the package's digest is " + std::string(actual);
}

asio::awaitable<CommandOutcome> install_plugin(const CommandRequest& request) {
  auto bundle_id = read_string_argument(request, "bundleId");
  if (!bundle_id) co_return reject(bundle_id.error());
  auto zxp_url = read_string_argument(request, "zxpUrl");
  if (!zxp_url) co_return reject(zxp_url.error());
  auto expected_sha256 = read_optional_string_argument(request, "expectedSha256");
  if (!expected_sha256) co_return reject(expected_sha256.error());
  auto scope = read_scope_argument(request);
  if (!scope) co_return reject(scope.error());
  InstallState& state = install_state_of(request);

  auto extensions_dir = cep_extensions_dir(scope->value_or(InstallScope::user));
  if (!extensions_dir) co_return reject(LauncherError::other("no CEP dir for scope"));
  auto extension_folder = extension_dir(*extensions_dir, *bundle_id);
  if (!extension_folder) co_return reject(extension_folder.error());

  auto cancel_flag = state.begin_install(*bundle_id);
  if (!cancel_flag) co_return reject(LauncherError::other("an install of this extension is already running"));
  InstallRegistration registration(state, *bundle_id);

  const InstallJob job{request.context.app.get(), *bundle_id,  std::move(*zxp_url), std::move(*expected_sha256),
                       std::move(*extensions_dir), std::move(*extension_folder), std::move(*cancel_flag)};
  auto installed = co_await run_install(job);
  // Before the "cancelled" event and the answer, so a cancel that follows either answers false.
  registration.end();
  if (!installed) {
    if (installed.error().kind() == LauncherError::Kind::Cancelled) job.emit(InstallPhase::cancelled);
    co_return reject(installed.error());
  }
  co_return write_installed_plugin(*installed);
}

}  // namespace zerkavo

#pragma GCC diagnostic pop
