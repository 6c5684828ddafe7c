/*
 * Turns the feed's JSON text into an UpdateFeed: a required semantic version, an optional date and
 * notes, and the download entry for one platform when the feed has one. Each member reader returns
 * a reason text instead of throwing, and the first fault found ends the parse with that reason.
 */
#include "updater/update_feed.hpp"

#include "shell/url.hpp"

namespace zerkavo::updater {

namespace {

using Json = nlohmann::ordered_json;

// Plain http with a host; consulted only when a feed's download may be other than https.
bool is_http_url(std::string_view url) {
  auto parsed = shell::parse_url(url);
  return parsed && parsed->scheme == "http" && !parsed->host.empty();
}

// Absent and JSON null both count as not given; any other non-text value, such as the number 3, is
// a fault that names the key.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) return std::unexpected("`" + std::string(key) + "` is not a text");
  return member->get<std::string>();
}

// `where` ends either reason, so a missing url in the linux-x86_64 entry reads "`url` is missing
// for linux-x86_64"; the top level passes nothing.
std::expected<std::string, std::string> required_text(const Json& object, std::string_view key,
                                                      std::string_view where) {
  auto text = optional_text(object, key);
  if (!text) return std::unexpected(text.error() + std::string(where));
  if (!*text) return std::unexpected("`" + std::string(key) + "` is missing" + std::string(where));
  return std::move(**text);
}

// No download, not a fault, when `platforms` or this platform's entry is absent or null; a present
// entry needs both a url and a signature.
std::expected<std::optional<UpdateDownload>, std::string> read_download(const Json& document,
                                                                        std::string_view platform,
                                                                        bool require_https) {
  auto platforms = document.find("platforms");
  if (platforms == document.end() || platforms->is_null()) return std::nullopt;
  if (!platforms->is_object()) return std::unexpected(std::string("`platforms` is not an object"));
  auto entry = platforms->find(platform);
  if (entry == platforms->end() || entry->is_null()) return std::nullopt;
  std::string where = " for " + std::string(platform);
  if (!entry->is_object()) return std::unexpected("the entry" + where + " is not an object");
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  if (!is_https_url(*url) && (require_https || !is_http_url(*url))) {
    return std::unexpected("`url`" + where + " is not an https address: " + *url);
  }
  return UpdateDownload{std::move(*url), std::move(*signature)};
}

}  // namespace

bool is_https_url(std::string_view url) {
  auto parsed = shell::parse_url(url);
  return parsed && parsed->scheme == "https" && !parsed->host.empty();
}

std::expected<UpdateFeed, std::string> parse_update_feed(std::string_view body, std::string_view platform,
                                                         bool require_https) {
  // allow_exceptions=false returns malformed text as a discarded value instead of throwing.
  Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected(std::string("it is not JSON"));
  if (!document.is_object()) return std::unexpected(std::string("it is not a JSON object"));

  UpdateFeed feed;
  auto version = required_text(document, "version", "");
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_semver(*version);
  // Dumping through Json quotes and escapes the version inside the reason.
  if (!parsed) return std::unexpected("`version` " + Json(*version).dump() + " is not a semantic version");
  feed.version = std::move(*parsed);
  feed.version_text = std::move(*version);

  auto date = optional_text(document, "date");
  if (!date) return std::unexpected(date.error());
  feed.date = std::move(*date);
  auto notes = optional_text(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  feed.notes = std::move(*notes);
  auto download = read_download(document, platform, require_https);
  if (!download) return std::unexpected(download.error());
  feed.download = std::move(*download);
  feed.document = std::move(document);
  return feed;
}

}  // namespace zerkavo::updater
