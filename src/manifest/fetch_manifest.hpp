#pragma once
// Fetching the maker's catalogue.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "error/launcher_error.hpp"
#include "http/http_client.hpp"
#include "manifest/manifest.hpp"

namespace zerkavo {

extern const std::string DEFAULT_MANIFEST_URL;
extern const std::string MANIFEST_USER_AGENT;

// Bounds of one catalogue request, so a broken or hostile server can neither hang the page's
// refresh nor fill memory: one that falls silent meets the stall bound, one that trickles the
// whole request's. A real catalogue is a few kilobytes.
inline constexpr std::chrono::milliseconds MANIFEST_CONNECT_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds MANIFEST_STALL_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds MANIFEST_REQUEST_TIMEOUT{60'000};
inline constexpr std::uint64_t MANIFEST_MAX_BYTES = 16 * 1024 * 1024;

HttpOptions manifest_http_options();

// One GET of `url`, read as a catalogue.
asio::awaitable<Result<Manifest>> download_manifest(const std::string& url, const HttpOptions& options);

// Command: {"url": optional text}; answers the catalogue as `write_manifest` writes it.
asio::awaitable<CommandOutcome> fetch_manifest(const CommandRequest& request);

}  // namespace zerkavo
