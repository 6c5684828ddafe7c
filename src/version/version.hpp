#pragma once
// Semantic versions, as the package information and the updater hold them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zerkavo {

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

// Precedence by semantic-version rules: numbers numerically, a pre-release before its release,
// pre-release identifiers one by one (numeric below alphanumeric); the build part plays no part.
std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right);

// None unless the text is a whole semantic version (no leading zeros, no "v" prefix).
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace zerkavo
