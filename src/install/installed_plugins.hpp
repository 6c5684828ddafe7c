#pragma once
// The extensions present in the user-scope extensions folder, their versions, their removal.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

struct InstalledPlugin {
  std::string bundle_id;
  std::optional<std::string> version;
  std::string install_path;  // as text (ill-formed UTF-8 replaced)
};

nlohmann::ordered_json write_installed_plugin(const InstalledPlugin& plugin);

// The `ExtensionBundleVersion` of "CSXS/manifest.xml" below the extension folder; none on any failure.
// Blocking: call it on the blocking pool.
std::optional<std::string> read_bundle_version(const Path& extension_folder);

asio::awaitable<CommandOutcome> list_installed_plugins(const CommandRequest& request);
asio::awaitable<CommandOutcome> uninstall_plugin(const CommandRequest& request);

}  // namespace zerkavo
