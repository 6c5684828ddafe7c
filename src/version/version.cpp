/*
 * Parses, prints and orders semantic versions. parse_semver strips the build part after the first
 * "+", then the pre-release after the first "-" of what is left, and checks each with
 * valid_identifiers. It then splits the core at its first two dots into three numbers.
 * compare_precedence orders by those numbers, then by pre-release presence, then identifier by
 * identifier through split_identifiers and compare_identifier. The build part is ignored there.
 */
#include "version/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace zerkavo {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Rejects leading zeros such as "01" but accepts "0". from_chars refuses values past uint64
  // range.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters such as "1a" leave end short of the text's end and are refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated, non-empty identifiers; numeric ones of the pre-release part without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part catches "a..b", a leading dot and a trailing dot.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && is_digit(c);
    }
    // Only the pre-release passes true here, so a build identifier like "007" stays valid.
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<std::string_view> split_identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  bool left_numeric = std::ranges::all_of(left, is_digit);
  bool right_numeric = std::ranges::all_of(right, is_digit);
  if (left_numeric && right_numeric) {
    // Without leading zeros, the longer number is the larger one, so no overflow can arise.
    if (left.size() != right.size()) return left.size() <=> right.size();
    // Equal lengths and no leading zeros mean character order is numeric order.
    return left <=> right;
  }
  // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left <=> right;
}

}  // namespace

std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right) {
  if (auto order = std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  if (left.pre_release.empty() || right.pre_release.empty()) {
    // An empty pre-release ranks higher: for 1.0.0 against 1.0.0-alpha, true <=> false gives
    // greater. Two empty ones are equal.
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  auto left_parts = split_identifiers(left.pre_release);
  auto right_parts = split_identifiers(right.pre_release);
  for (std::size_t i = 0; i < left_parts.size() && i < right_parts.size(); ++i) {
    if (auto order = compare_identifier(left_parts[i], right_parts[i]); order != 0) return order;
  }
  // When one list is a prefix of the other, the longer list wins, so "alpha" < "alpha.1".
  return left_parts.size() <=> right_parts.size();
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t first = text.find('.');
  // If there is no first dot, npos carries through to the check below.
  std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace zerkavo
