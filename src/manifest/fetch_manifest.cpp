#include "manifest/fetch_manifest.hpp"

#include "config/build_settings.hpp"

namespace zerkavo {

const std::string DEFAULT_MANIFEST_URL = std::string(SERVER_BASE_URL) + "/updater/manifest.json";
const std::string MANIFEST_USER_AGENT = "ZerkavoLauncher/" + std::string(APP_VERSION);

HttpOptions manifest_http_options() {
  HttpOptions options;
  options.user_agent = MANIFEST_USER_AGENT;
  options.max_body_bytes = MANIFEST_MAX_BYTES;
  options.connect_timeout = MANIFEST_CONNECT_TIMEOUT;
  options.stall_timeout = MANIFEST_STALL_TIMEOUT;
  options.request_timeout = MANIFEST_REQUEST_TIMEOUT;
  return options;
}

asio::awaitable<Result<Manifest>> download_manifest(const std::string& url, const HttpOptions& options) {
  auto response = co_await http_get(url, options);
  if (!response) co_return std::unexpected(LauncherError::http(std::move(response.error().text)));
  auto manifest = read_manifest(response->body);
  // Why the body is not a catalogue is of no use to the page.
  if (!manifest) co_return std::unexpected(LauncherError::http("error decoding response body"));
  co_return std::move(*manifest);
}

asio::awaitable<CommandOutcome> fetch_manifest(const CommandRequest& request) {
  auto url = read_optional_string_argument(request, "url");
  if (!url) co_return reject(url.error());
  const std::string address = url->value_or(DEFAULT_MANIFEST_URL);
  const HttpOptions options = manifest_http_options();
  auto manifest = co_await download_manifest(address, options);
  if (!manifest) co_return reject(manifest.error());
  co_return manifest_to_json(*manifest);
}

}  // namespace zerkavo
