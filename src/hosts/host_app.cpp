#include "hosts/host_app.hpp"

#include <cstddef>

namespace zerkavo {

namespace {
constexpr std::string_view DISPLAY_NAMES[] = {"Adobe Premiere Pro", "Adobe After Effects", "Adobe Photoshop"};
}

std::string_view host_app_name(HostApp host) { return HOST_APP_NAMES[static_cast<std::size_t>(host)]; }

std::string_view host_display_name(HostApp host) { return DISPLAY_NAMES[static_cast<std::size_t>(host)]; }

std::optional<HostApp> host_app_from_name(std::string_view name) {
  for (HostApp host : ALL_HOST_APPS) {
    if (host_app_name(host) == name) return host;
  }
  return std::nullopt;
}

}  // namespace zerkavo
