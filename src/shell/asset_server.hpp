#pragma once
// Serving the embedded page files on the application's own origin.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"

namespace zerkavo::shell {

inline constexpr std::string_view APP_SCHEME = "zerkavo";
inline constexpr std::string_view APP_HOST = "localhost";
// The application's own page origin: every URL on it is answered from the asset table.
inline constexpr std::string_view APP_ORIGIN = "zerkavo://localhost";

struct ResolvedAsset {
  std::string key;                  // the table key the file was found under
  std::string path;                 // the requested path as resolved before the lookups
  std::vector<std::uint8_t> bytes;  // the served (decompressed) bytes
};

// The path part of a request URI on the origin: query and fragment cut off, the origin removed;
// empty for the origin alone and for a URI on another origin.
std::string request_path(std::string_view uri);

// The file for a requested path, falling back to "{path}.html", "{path}/index.html" and finally
// "index.html"; none only when not even the document is in the table.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view requested_path);

// By the file's own signature where it has a known one (not for ".svg"), else by the path's extension.
std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>& bytes);

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The whole answer to one request of the web view on the origin.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view uri);

}  // namespace zerkavo::shell
