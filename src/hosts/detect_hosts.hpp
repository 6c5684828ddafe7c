#pragma once
// Which host applications are installed: a probe of fixed bundle paths, nothing cached.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/command_request.hpp"
#include "command/outcome.hpp"
#include "hosts/host_app.hpp"
#include "paths/paths.hpp"

namespace zerkavo {

inline constexpr std::string_view APPLICATIONS_DIR = "/Applications";

struct HostInfo {
  HostApp id;
  std::string display_name;
  std::optional<Path> install_path;  // the probe path that exists; none when not installed

  bool installed() const { return install_path.has_value(); }
};

// Probes "{root}/{N}.app" then "{root}/{N}/{N}.app" for the years 2026, 2025, 2024; the first
// path that exists wins. Never fails: a path that cannot be examined counts as absent.
HostInfo detect_host(HostApp host, std::string_view applications_root = APPLICATIONS_DIR);
std::array<HostInfo, 3> detect_all_hosts(std::string_view applications_root = APPLICATIONS_DIR);

// {"id", "displayName", "installed", "version" (always null), "installPath"} in this order.
nlohmann::ordered_json host_info_to_json(const HostInfo& info);

// Command: the three host records; takes no arguments.
asio::awaitable<CommandOutcome> detect_adobe_hosts(const CommandRequest& request);

}  // namespace zerkavo
