// UTF-8 as every part of the program reads it: paths, registry values, file names and the
// lines it writes to a terminal all take a byte sequence as a character by one rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// Where a byte that is not UTF-8 stands: above Unicode, so that it never equals, folds to or
// is shown as a character.
inline constexpr char32_t notUtf8Base = 0x110000;

// The code point of the UTF-8 sequence at `at` (which must lie inside `text`), moving `at`
// past it. Only the shortest form of a scalar value is a character: an overlong form, a
// surrogate (U+D800 to U+DFFF), a value past U+10FFFF, a sequence cut short and a stray
// continuation byte are not. Then the first byte alone stands for itself, as
// notUtf8Base + byte, and `at` moves one byte, so that the bytes after it are read afresh.
char32_t nextCodePoint(std::string_view text, std::size_t& at);

inline bool isNotUtf8(char32_t code) { return code >= notUtf8Base; }

}  // namespace velmora
