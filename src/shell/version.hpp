#pragma once
// Semantic versions, as the package information and the updater hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerkavo::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when there is none
  std::string build;        // without the "+"; empty when there is none

  // major.minor.patch, then "-pre" and "+build" when present.
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// None unless the text is a whole semantic version (no leading zeros, no "v" prefix).
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace zerkavo::shell
