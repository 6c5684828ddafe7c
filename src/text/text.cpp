#include "text/text.hpp"

namespace zerkavo {

Utf8Sequence next_utf8_sequence(std::string_view bytes) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, lead};
  // Length of the sequence and the allowed range of its second byte (Unicode Table 3-7).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0) return {1, false, 0};
  // The longest well-formed prefix; an incomplete one is one maximal subpart.
  char32_t code_point = lead & (0x7F >> length);
  std::size_t taken = 1;
  while (taken < length && taken < bytes.size()) {
    const unsigned char next = byte(taken);
    const unsigned char lo = taken == 1 ? low : 0x80;
    const unsigned char hi = taken == 1 ? high : 0xBF;
    if (next < lo || next > hi) break;
    code_point = (code_point << 6) | (next & 0x3F);
    ++taken;
  }
  if (taken < length) return {taken, false, 0};
  return {length, true, code_point};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes.substr(i));
    if (sequence.well_formed) {
      text.append(bytes.substr(i, sequence.length));
    } else {
      text += replacement;
    }
    i += sequence.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) { return decode_utf8_lossy(bytes) == bytes; }

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace zerkavo
