/*
 * Serves the updater command group: check asks the configured feeds in turn and records a newer
 * release as a pending update under a numeric handle; download streams the release file into a
 * staged file beside the program, feeding each written piece to the signature check; install
 * renames a verified staged file over the program. Pending offers and their downloaded files live
 * in a shared Updates object, guarded by its mutex. An atomic busy flag admits one download or
 * install at a time. Blocking file work goes through run_blocking, and each command is answered
 * from a spawned task.
 */
#include "updater/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/arguments.hpp"
#include "command/outcome.hpp"
#include "http/http_client.hpp"
#include "runtime/runtime.hpp"
#include "shell/log.hpp"
#include "text/text.hpp"
#include "updater/minisign.hpp"
#include "updater/program_file.hpp"
#include "updater/update_feed.hpp"
#include "shell/webview.hpp"

namespace zerkavo::updater {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Outcome = CommandOutcome;

constexpr std::string_view LOG_TARGET = "zerkavo_shell::updater";
// 1 << 20 is 1,048,576 bytes for a feed body; 512 << 20 is 536,870,912 bytes for an update file;
// each becomes the client's body limit through http_options.
constexpr std::uint64_t MAX_FEED_BYTES = 1 << 20;
constexpr std::uint64_t MAX_UPDATE_BYTES = std::uint64_t{512} << 20;
constexpr auto CONNECT_TIMEOUT = 30s;
constexpr auto STALL_TIMEOUT = 60s;
// The page never releases the handles of offers it has replaced; only the latest few are kept.
constexpr std::size_t MAX_PENDING_UPDATES = 16;

// What one command needs from the configuration, copied on the main thread.
struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the key file's text
  SemVer current_version;

  // Every request names the launcher and its version, e.g. "ZerkavoLauncher/0.4.0"; only the body
  // limit and the https rule change between requests.
  HttpOptions http_options(std::uint64_t max_body_bytes, bool https_only) const {
    return HttpOptions{"ZerkavoLauncher/" + current_version.to_string(), max_body_bytes, CONNECT_TIMEOUT,
                       STALL_TIMEOUT, https_only};
  }
};

// A missing or non-object `updater` entry sets only the version, so check answers that no feed is
// configured; endpoints that are not text are skipped, and a non-text pubkey stays empty.
UpdateSettings read_settings(const shell::AppContext& context) {
  UpdateSettings settings;
  settings.current_version = context.package.version;
  auto config = context.plugin_config.find("updater");
  if (config == context.plugin_config.end() || !config->is_object()) return settings;
  if (auto endpoints = config->find("endpoints"); endpoints != config->end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (auto key = config->find("pubkey"); key != config->end() && key->is_string()) {
    settings.public_key = key->get<std::string>();
  }
  return settings;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A base64 fault and a key that does not parse both give the same fixed reason; the parser's
// detail is dropped.
std::expected<MinisignPublicKey, std::string> read_public_key(const std::string& base64) {
  auto text = decode_base64(base64);
  auto key = text ? parse_public_key(as_text(*text)) : std::unexpected(text.error());
  if (!key) return std::unexpected(std::string("the update public key is not a minisign public key"));
  return key;
}

std::expected<MinisignSignature, std::string> read_signature(const std::string& base64) {
  auto text = decode_base64(base64);
  // Here a base64 fault gets its own reason, and a parse fault keeps the parser's text.
  auto signature = text ? parse_signature(as_text(*text)) : std::unexpected(std::string("it is not base64"));
  if (!signature) return std::unexpected("the update's signature is not valid: " + signature.error());
  return signature;
}

Json started_message(std::optional<std::uint64_t> content_length) {
  // contentLength is JSON null when the response announced no length.
  return Json{{"event", "Started"}, {"data", Json{{"contentLength", content_length ? Json(*content_length) : Json()}}}};
}
Json progress_message(std::size_t chunk_length) {
  return Json{{"event", "Progress"}, {"data", Json{{"chunkLength", chunk_length}}}};
}
Json finished_message() { return Json{{"event", "Finished"}}; }

// The download messages go to a channel when the page gave one.
ArgResult<std::shared_ptr<shell::Channel>> read_optional_channel(const CommandRequest& request, std::string_view key,
                                                                 const std::shared_ptr<shell::Webview>& webview) {
  auto member = find_argument(request, key);
  if (!member) return std::unexpected(member.error());
  // An absent or null argument means no channel: the download still runs, and its messages are
  // dropped.
  if (*member == nullptr || (*member)->is_null()) return nullptr;
  if (!webview) return std::unexpected(invalid(request, key, "no web view to send messages to"));
  return shell::read_channel_argument(request, key, webview);
}

}  // namespace

struct UpdaterGroup::Updates {
  struct Pending {
    std::string version;
    UpdateDownload download;
    std::optional<StagedProgram> downloaded;  // verified, waiting for `install`; under `mutex`
  };

  explicit Updates(UpdaterOptions given) : options(std::move(given)) {
    // Still empty when running_program_path cannot resolve the program; download then refuses, and
    // the constructor starts no clean-up.
    if (options.install_target.empty()) options.install_target = running_program_path();
  }

  bool https_only() const { return !options.allow_plain_http; }

  std::uint64_t add(std::shared_ptr<Pending> update) {
    std::lock_guard lock(mutex);
    // Handles only grow, so the map's first entry is the oldest: with 16 pending under 1 to 16,
    // the next add drops 1 and hands out 17. A task that already found the dropped offer keeps it
    // alive through its shared_ptr.
    if (pending.size() >= MAX_PENDING_UPDATES) pending.erase(pending.begin());
    std::uint64_t rid = next_rid++;
    pending.emplace(rid, std::move(update));
    return rid;
  }

  std::shared_ptr<Pending> find(std::uint64_t rid) {
    std::lock_guard lock(mutex);
    auto found = pending.find(rid);
    return found == pending.end() ? nullptr : found->second;
  }

  asio::awaitable<std::expected<UpdateFeed, std::string>> fetch_feed(const std::string& url,
                                                                     const UpdateSettings& settings) const {
    // Refused before any request is sent; passing https_only to the parser makes the feed's
    // download address obey the same rule.
    if (https_only() && !is_https_url(url)) co_return std::unexpected("the update feed's address is not https: " + url);
    // The client refuses a redirect to plain http before it sends anything there.
    const HttpOptions http_options = settings.http_options(MAX_FEED_BYTES, https_only());
    auto response = co_await http_get(url, http_options);
    if (!response) co_return std::unexpected("could not fetch the update feed: " + response.error().text);
    auto feed = parse_update_feed(response->body, UPDATE_PLATFORM, https_only());
    if (!feed) co_return std::unexpected("the update feed is not valid: " + feed.error());
    co_return feed;
  }

  // Endpoints are tried in order until one gives a valid feed, and that feed alone decides; only
  // when all fail is the last reason answered, and with no endpoints the initial reason stands.
  asio::awaitable<Outcome> check(const UpdateSettings& settings) {
    std::string failure = "no update feed is configured";
    for (const auto& endpoint : settings.endpoints) {
      auto feed = co_await fetch_feed(endpoint, settings);
      if (!feed) {
        failure = std::move(feed.error());
        continue;
      }
      // At or below the running version, e.g. a feed at 0.4.0 for a 0.4.0 launcher, the answer is
      // null and later endpoints are not asked.
      if (std::is_lteq(compare_precedence(feed->version, settings.current_version))) co_return nullptr;
      if (!feed->download) {
        ZERKAVO_SHELL_LOG(shell::LogLevel::info, LOG_TARGET, "the update feed offers version {} but no file for {}",
                          feed->version_text, UPDATE_PLATFORM);
        co_return nullptr;
      }
      // The offer keeps a copy of the download entry and no file yet; the page gets its handle as
      // `rid`.
      std::uint64_t rid = add(std::make_shared<Pending>(Pending{feed->version_text, *feed->download, std::nullopt}));
      ZERKAVO_SHELL_LOG(shell::LogLevel::info, LOG_TARGET, "update {} offered", feed->version_text);
      co_return Json{{"rid", rid},
                  {"currentVersion", settings.current_version.to_string()},
                  {"version", feed->version_text},
                  {"date", optional_json(feed->date)},
                  {"body", optional_json(feed->notes)},
                  {"rawJson", std::move(feed->document)}};
    }
    co_return std::unexpected(failure);
  }

  // Streams the update into a staged file beside the program while its digest is taken, then
  // checks the signature. Only a verified file comes back.
  asio::awaitable<std::expected<StagedProgram, std::string>> download(const Pending& update,
                                                                      const UpdateSettings& settings,
                                                                      shell::Channel* channel) const {
    auto key = read_public_key(settings.public_key);
    if (!key) co_return std::unexpected(key.error());
    auto signature = read_signature(update.download.signature);
    if (!signature) co_return std::unexpected(signature.error());
    // A signature by another key fails before anything is fetched.
    if (auto signer = verify_signer(*signature, *key); !signer) {
      co_return std::unexpected("the update's signature is not valid: " + signer.error());
    }
    // The file is made beside the program before the download starts, so a program folder that
    // cannot take it fails at once instead of after the whole download.
    if (options.install_target.empty()) {
      co_return std::unexpected(std::string("could not install the update: the running program cannot be found"));
    }
    auto create = [this] { return StagedProgram::create(options.install_target); };
    // The staged file is made on the blocking pool; from here any early return destroys it, which
    // unlinks it and drops its lock.
    auto staged = flatten_job(co_await run_blocking(std::move(create)));
    if (!staged) co_return std::unexpected("could not install the update: " + staged.error().text());

    // Built from the signature's prehashed field; it takes each written piece, so the check after
    // the download does not read the file back.
    SignedContent content(signature->prehashed);
    std::optional<std::string> failure;
    auto send = [channel](const Json& message) {
      if (channel != nullptr) channel->send(message);
    };
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) -> asio::awaitable<Flow> {
      send(started_message(head.content_length));
      co_return Flow::proceed;
    };
    handlers.on_chunk = [&](std::span<const std::byte> chunk) -> asio::awaitable<Flow> {
      // A piece counts toward the signature only once written, so the checked bytes are the file's
      // bytes; the write runs on the blocking pool while this coroutine waits, which keeps the
      // captured references valid.
      auto write = [&staged, &content, chunk] {
        auto written = staged->write(chunk);
        if (written) content.update(chunk);
        return written;
      };
      auto written = flatten_job(co_await run_blocking(std::move(write)));
      if (!written) {
        failure = "could not download the update: " + written.error().text();
        co_return Flow::stop;
      }
      send(progress_message(chunk.size()));
      co_return Flow::proceed;
    };
    const HttpOptions http_options = settings.http_options(MAX_UPDATE_BYTES, https_only());
    auto transfer = co_await http_get_stream(update.download.url, http_options, handlers);
    // A stopped stream leaves `failure` set; it is checked first so the write fault is answered
    // rather than the transfer's result.
    if (failure) co_return std::unexpected(*failure);
    if (!transfer) co_return std::unexpected("could not download the update: " + transfer.error().text);
    send(finished_message());

    // Checked only once the whole file has arrived; on failure the staged file is discarded along
    // with `staged`.
    if (auto verified = content.verify(*signature, *key); !verified) {
      co_return std::unexpected("the update's signature is not valid: " + verified.error());
    }
    co_return std::move(*staged);
  }

  // Blocks: run on the blocking pool.
  static Outcome install(StagedProgram staged, const std::string& version) {
    // `staged` is owned here: a failed install leaves its name set, so its destructor at return
    // unlinks the staged file, and the target stays as it was.
    if (auto installed = staged.install(); !installed) {
      return std::unexpected("could not install the update: " + installed.error().text());
    }
    ZERKAVO_SHELL_LOG(shell::LogLevel::info, LOG_TARGET, "update {} installed", version);
    return nullptr;
  }

  UpdaterOptions options;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  std::uint64_t next_rid = 1;
  // One download or install at a time: they share the program file.
  std::atomic<bool> busy = false;
};

namespace {

// A window closed or a signal during a download leaves the staged file beside the program; the
// next start removes what no running launcher still holds.
asio::awaitable<void> remove_leftovers_of_interrupted_updates(Path target) {
  auto job = [target] { return remove_staged_leftovers(target); };
  auto leftovers = flatten_job(co_await run_blocking(std::move(job)));
  if (!leftovers) {
    ZERKAVO_SHELL_LOG(shell::LogLevel::warn, LOG_TARGET,
                      "could not look for leftovers of interrupted updates beside {}: {}", decode_utf8_lossy(target),
                      leftovers.error().text());
    co_return;
  }
  // Leftovers that were absent, held by a running launcher or not regular files are not in the
  // list, so nothing is logged for them.
  for (const auto& leftover : *leftovers) {
    if (leftover.removed) {
      ZERKAVO_SHELL_LOG(shell::LogLevel::info, LOG_TARGET, "removed {}, left by an interrupted update",
                        decode_utf8_lossy(leftover.path));
    } else {
      ZERKAVO_SHELL_LOG(shell::LogLevel::warn, LOG_TARGET, "could not remove {}, left by an interrupted update: {}",
                        decode_utf8_lossy(leftover.path), leftover.removed.error().text());
    }
  }
}

// Held by a download or install run from its start until just before it answers.
class BusyClaim {
 public:
  explicit BusyClaim(std::atomic<bool>& busy) : busy_(&busy) {}
  BusyClaim(const BusyClaim&) = delete;
  BusyClaim& operator=(const BusyClaim&) = delete;
  ~BusyClaim() { release(); }
  // Clears the flag once: busy_ is nulled by the first call, so the destructor after an explicit
  // release stores nothing.
  void release() {
    if (busy_ != nullptr) std::exchange(busy_, nullptr)->store(false, std::memory_order_release);
  }

 private:
  std::atomic<bool>* busy_;
};

}  // namespace

UpdaterGroup::UpdaterGroup(UpdaterOptions options) : updates_(std::make_shared<Updates>(std::move(options))) {
  // No clean-up is started when the program's path is unknown.
  if (!updates_->options.install_target.empty()) {
    spawn_task(remove_leftovers_of_interrupted_updates(updates_->options.install_target));
  }
}

UpdaterGroup::~UpdaterGroup() = default;

bool UpdaterGroup::handle(std::string_view command, CommandRequest& request, const shell::Caller& caller) {
  // download_and_install sets both flags, so one task downloads and installs without storing the
  // file in the offer.
  bool download = command == "download" || command == "download_and_install";
  bool install = command == "install" || command == "download_and_install";
  if (command == "check") {
    // The check takes no arguments: the feed is the configured one, whatever the page sends.
    auto task = [updates = updates_, settings = read_settings(caller.app.context())] {
      return updates->check(settings);
    };
    spawn_task(answer_from_task(std::move(request.reply), std::move(task)));
    return true;
  }
  if (!download && !install) return false;

  auto rid = read_u64_argument(request, "rid");
  if (!rid) {
    request.reply.reject(rid.error().text());
    return true;
  }
  std::shared_ptr<shell::Channel> channel;
  if (download) {
    auto given = read_optional_channel(request, "onEvent", caller.webview);
    if (!given) {
      request.reply.reject(given.error().text());
      return true;
    }
    channel = std::move(*given);
  }
  auto update = updates_->find(*rid);
  if (!update) {
    request.reply.reject("there is no pending update with id " + std::to_string(*rid));
    return true;
  }
  // The handle, channel and offer are checked first, so those rejections need no release; exchange
  // sets the flag and reports whether it was already set.
  if (updates_->busy.exchange(true, std::memory_order_acquire)) {
    request.reply.reject(std::string("an update is already being downloaded or installed"));
    return true;
  }

  // Shared with the task, so the flag is cleared by the claim's destructor even if the task is
  // destroyed before it releases.
  auto claim = std::make_shared<BusyClaim>(updates_->busy);
  auto task = [updates = updates_, update, channel, claim, download, install,
               settings = read_settings(caller.app.context())]() -> asio::awaitable<Outcome> {
    std::optional<StagedProgram> staged;
    if (download) {
      auto fetched = co_await updates->download(*update, settings, channel.get());
      if (!fetched) {
        claim->release();
        co_return std::unexpected(std::move(fetched.error()));
      }
      staged = std::move(*fetched);
    } else {
      // Taken out under the mutex, leaving the offer without a file, so an install that fails
      // cannot be retried without downloading again.
      std::lock_guard lock(updates->mutex);
      staged = std::exchange(update->downloaded, std::nullopt);
    }
    Outcome outcome = nullptr;
    if (!staged) {
      outcome = std::unexpected("the update " + update->version + " has not been downloaded");
    } else if (install) {
      // The job runs while this coroutine waits, so the references stay valid; a failure of the
      // job itself is answered by its text.
      auto install_job = [&staged, &update] { return Updates::install(std::move(*staged), update->version); };
      auto installed = co_await run_blocking(std::move(install_job));
      outcome = installed ? std::move(*installed) : std::unexpected(installed.error().text());
    } else {
      std::lock_guard lock(updates->mutex);
      // A download without install replaces an earlier downloaded file, which the assignment
      // discards.
      update->downloaded = std::move(staged);
    }
    // Released before the answer, so a command sent on receiving it is not refused as busy.
    claim->release();
    co_return outcome;
  };
  spawn_task(answer_from_task(std::move(request.reply), std::move(task)));
  return true;
}

shell::Plugin updater_plugin(UpdaterOptions options) {
  return {"updater", std::make_shared<UpdaterGroup>(std::move(options))};
}

}  // namespace zerkavo::updater
