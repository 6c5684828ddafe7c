#pragma once
// The three host applications the launcher serves, always in this order.

#include <array>
#include <optional>
#include <string_view>

namespace zerkavo {

enum class HostApp { premiere, afterEffects, photoshop };

inline constexpr std::array ALL_HOST_APPS{HostApp::premiere, HostApp::afterEffects, HostApp::photoshop};
// The written and read names, by position.
inline constexpr std::string_view HOST_APP_NAMES[] = {"premiere", "afterEffects", "photoshop"};

std::string_view host_app_name(HostApp host);
// "Adobe Premiere Pro", without a year.
std::string_view host_display_name(HostApp host);
// Exact, case-sensitive match of a written name.
std::optional<HostApp> host_app_from_name(std::string_view name);

}  // namespace zerkavo
