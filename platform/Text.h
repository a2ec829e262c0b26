// Text as every part of the program reads and writes it. Paths, registry values, file names
// and the lines written to a terminal are UTF-8 and take a byte sequence as a character by one
// rule; the registry holds UTF-16; the game writes every path and text in code page 932. The
// conversions between them live here, in plain C++, so that every program and every platform
// layer converts alike and none needs iconv, a locale or a system converter.
#pragma once

#include <cstddef>
#include <string>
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

// `code` (at most U+10FFFF) appended in UTF-8, in its shortest form.
void appendUtf8(std::string& out, char32_t code);

// `code` (at most U+10FFFF) appended in UTF-16: a surrogate pair beyond the BMP.
void appendUtf16(std::u16string& out, char32_t code);

// `units` as UTF-8. Unpaired surrogates become U+FFFD, as Windows converts them to UTF-8.
std::string utf8FromUtf16(std::u16string_view units);

// The length of the UTF-8 `text` in code page 932, so that a path can be held to the game's
// buffer sizes before it is converted: one byte for ASCII and half-width katakana, two for
// every other character (those the code page lacks are counted as if it had them), four for a
// character beyond the BMP. Bytes that are no UTF-8 (overlong forms and surrogates among them)
// count one each, so that no spelling counts shorter than its shortest form.
std::size_t codePage932Length(std::string_view text);

// `cp932` as UTF-8, by a table made at build time from the build machine's iconv
// (tools/cp932/make_cp932_sources.cpp). A byte or pair that the code page does not map becomes
// U+FFFD.
std::string utf8FromCp932(std::string_view cp932);

}  // namespace velmora
