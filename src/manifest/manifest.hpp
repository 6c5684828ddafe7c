#pragma once
// The maker's catalogue: its model, the strict reader and the compact writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosts/host_app.hpp"

namespace zerkavo {

// Texts by language code, each language once, in the catalogue's order.
using PerLocale = std::vector<std::pair<std::string, std::string>>;
// One text for every language, or texts by language code.
using LocalizedDescription = std::variant<std::string, PerLocale>;

struct RemotePlugin {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  std::optional<LocalizedDescription> description;
  HostApp host_app = HostApp::premiere;
  std::optional<std::string> min_host_version;
  std::string latest_version;
  std::string zxp_url;
  std::optional<std::string> sha256;
  std::optional<std::string> changelog_url;

  bool operator==(const RemotePlugin&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::vector<RemotePlugin> plugins;

  bool operator==(const Manifest&) const = default;
};

// The whole body of a catalogue response. None when it is not a readable catalogue; the reason
// is of no use to anyone, so it is not kept.
std::optional<Manifest> read_manifest(std::string_view body);

// Every entry with all ten members in model order, absent ones as null.
nlohmann::ordered_json manifest_to_json(const Manifest& manifest);
// The same as compact JSON text.
std::string write_manifest(const Manifest& manifest);

}  // namespace zerkavo
