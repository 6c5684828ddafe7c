// Semantic versions: what parses, and their precedence.
#include <compare>
#include <cstddef>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>

#include "version/version.hpp"

namespace zerkavo {
namespace {

// parse_semver gives a result that tests as false on failure; a full version with pre-release and
// build part must print back unchanged through to_string.
TEST(SemVer, ParsesWholeVersionsOnly) {
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5")->to_string(), "1.2.3-rc.1+build.5");
  EXPECT_EQ(parse_semver("0.3.13")->patch, 13u);
  // Rejected in turn: empty text, two parts, a leading "v", a leading zero in a core number, an
  // empty pre-release, a numeric pre-release identifier with a leading zero, an empty build, a
  // non-numeric part and an empty part.
  for (std::string_view bad : {"", "1.2", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.x", "1..3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// Numeric parts and identifiers compare as numbers (0.3.9 before 0.3.13, beta.2 before beta.11),
// and a pre-release sorts below its release.
TEST(SemVerPrecedence, FollowsSemanticVersionRules) {
  // Each is lower than the next.
  const char* ordered[] = {"0.3.9",         "0.3.13",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",
                           "1.0.1",         "1.10.0",      "10.0.0"};
  // Only neighbouring pairs are checked: 13 entries give 12 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto lower = parse_semver(ordered[i]);
    auto higher = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(lower && higher) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(std::is_lt(compare_precedence(*lower, *higher))) << ordered[i] << " < " << ordered[i + 1];
    // The reverse check catches a comparison that reports "less" for both orders.
    EXPECT_TRUE(std::is_gt(compare_precedence(*higher, *lower))) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after "+" plays no part in precedence.
  EXPECT_TRUE(std::is_eq(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b"))));
}

}  // namespace
}  // namespace zerkavo
