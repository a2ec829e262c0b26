// How many bytes a UTF-8 text takes in code page 932, the code page every path of the game is
// written in, so that a path can be held to the game's buffer sizes before it is converted.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

// The length of the UTF-8 `text` in code page 932: one byte for ASCII and half-width katakana,
// two for every other character (those the code page lacks are counted as if it had them),
// four for a character beyond the BMP. Bytes that are no UTF-8 (pack/Utf8.h: overlong forms
// and surrogates among them) count one each, so that no spelling counts shorter than its
// shortest form.
std::size_t codePage932Length(std::string_view text);

}  // namespace velmora
