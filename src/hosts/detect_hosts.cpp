#include "hosts/detect_hosts.hpp"

#include "text/text.hpp"

namespace zerkavo {

namespace {

constexpr std::string_view PROBE_YEARS[] = {"2026", "2025", "2024"};

}  // namespace

HostInfo detect_host(HostApp host, std::string_view applications_root) {
  HostInfo info{host, std::string(host_display_name(host)), std::nullopt};
  for (std::string_view year : PROBE_YEARS) {
    const std::string year_name = info.display_name + " " + std::string(year);
    const std::string bundle = year_name + ".app";
    for (const Path& candidate :
         {join_path(applications_root, bundle), join_path(join_path(applications_root, year_name), bundle)}) {
      if (exists_following_links(candidate)) {
        info.install_path = candidate;
        return info;
      }
    }
  }
  return info;
}

std::array<HostInfo, 3> detect_all_hosts(std::string_view applications_root) {
  return {detect_host(HostApp::premiere, applications_root), detect_host(HostApp::afterEffects, applications_root),
          detect_host(HostApp::photoshop, applications_root)};
}

nlohmann::ordered_json host_info_to_json(const HostInfo& info) {
  nlohmann::ordered_json record;
  record["id"] = host_app_name(info.id);
  record["displayName"] = info.display_name;
  record["installed"] = info.installed();
  record["version"] = nullptr;
  record["installPath"] = info.install_path ? nlohmann::ordered_json(decode_utf8_lossy(*info.install_path)) : nullptr;
  return record;
}

asio::awaitable<CommandOutcome> detect_adobe_hosts(const CommandRequest&) {
  auto records = nlohmann::ordered_json::array();
  for (const auto& info : detect_all_hosts()) records.push_back(host_info_to_json(info));
  co_return records;
}

}  // namespace zerkavo
