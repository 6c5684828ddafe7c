#pragma once
// Text helpers: stepping through UTF-8, reading bytes as UTF-8 text, and trimming blanks.

#include <cstddef>
#include <string>
#include <string_view>

namespace zerkavo {

// One step through UTF-8 text: the sequence at the front of `bytes` (not empty). A well-formed one
// gives its length and code point; an ill-formed one gives the length of its maximal subpart, at
// least one byte, which a reader replaces by one U+FFFD.
struct Utf8Sequence {
  std::size_t length = 0;
  bool well_formed = false;
  char32_t code_point = 0;
};
Utf8Sequence next_utf8_sequence(std::string_view bytes);

// Bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD (maximal subparts).
std::string decode_utf8_lossy(std::string_view bytes);
// True when the bytes are well-formed UTF-8, so that `decode_utf8_lossy` would leave them unchanged.
bool is_valid_utf8(std::string_view bytes);

// The text without its leading and trailing spaces and tabs.
std::string_view trim(std::string_view text);

}  // namespace zerkavo
