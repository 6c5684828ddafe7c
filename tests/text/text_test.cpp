#include <string>

#include <gtest/gtest.h>

#include "text/text.hpp"

namespace zerkavo {
namespace {

TEST(Text, LossyUtf8UsesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                     // overlong lead bytes are never valid
      {"\xE0\x80\x80", r + r + r},             // E0 needs A0..BF next
      {"\xED\xA0\x80", r + r + r},             // surrogates
      {"\xE2\x82", r},                         // truncated: one maximal subpart
      {"\xF0\x9F\x98" "A", r + "A"},
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\xF5", r},
      {"a\xE2\x82\xACz\xFF", "a\xE2\x82\xACz" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace zerkavo
