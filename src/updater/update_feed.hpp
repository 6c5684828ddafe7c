#pragma once
// The self-update feed: one JSON document naming the newest release and, per platform, where
// its program file is and the minisign signature it must carry.
//
//   {"version": "0.4.0", "date": "2025-06-01T12:00:00Z", "notes": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64 of the .minisig file>"}}}
//
// `date` and `notes` may be absent or null; members the launcher does not know are ignored.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "version/version.hpp"

namespace zerkavo::updater {

// The feed's name for the platform this program was built for.
#if defined(__linux__)
#define ZERKAVO_UPDATE_OS "linux"
#elif defined(__APPLE__)
#define ZERKAVO_UPDATE_OS "darwin"
#else
#error "no update platform name for this system"
#endif
#if defined(__x86_64__)
#define ZERKAVO_UPDATE_ARCH "x86_64"
#elif defined(__aarch64__)
#define ZERKAVO_UPDATE_ARCH "aarch64"
#else
#error "no update platform name for this processor"
#endif
inline constexpr std::string_view UPDATE_PLATFORM = ZERKAVO_UPDATE_OS "-" ZERKAVO_UPDATE_ARCH;
#undef ZERKAVO_UPDATE_OS
#undef ZERKAVO_UPDATE_ARCH

struct UpdateDownload {
  std::string url;
  std::string signature;  // base64 of the signature file, checked only when it is used
};

struct UpdateFeed {
  SemVer version;
  std::string version_text;  // as the feed wrote it
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::optional<UpdateDownload> download;  // none when the release has no file for `platform`
  nlohmann::ordered_json document;         // the whole feed, members in their order
};

// The reason when the body is not a feed document. With `require_https`, a download address
// other than https is a fault of the document.
std::expected<UpdateFeed, std::string> parse_update_feed(std::string_view body, std::string_view platform,
                                                         bool require_https);

// True for an absolute https address with a host.
bool is_https_url(std::string_view url);

}  // namespace zerkavo::updater
