// The length a UTF-8 path takes in code page 932, which the game's 1024-byte path buffers are
// measured in.
#include <gtest/gtest.h>

#include <string>

#include "pack/CodePage932Length.h"

namespace velmora {
namespace {

TEST(CodePage932Length, CountsEachCharacterAsTheCodePageStoresIt) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t length;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII, a byte each", "C:\\Games", 8},
        // ア is three bytes in UTF-8 and two in code page 932.
        {"a full-width katakana", "\xE3\x82\xA2", 2},
        {"a kanji", "\xE5\xAE\x9C", 2},
        {"Latin-1 beyond ASCII", "\xC3\xA9", 2},
        // Half-width katakana, U+FF61 to U+FF9F, are single bytes; the characters on either
        // side of that range are not.
        {"the first half-width katakana", "\xEF\xBD\xA1", 1},
        {"the last half-width katakana", "\xEF\xBE\x9F", 1},
        {"just before the half-width range", "\xEF\xBD\xA0", 2},
        {"just after the half-width range", "\xEF\xBE\xA0", 2},
        {"a character beyond the BMP", "\xF0\x9F\x8E\xAE", 4},
        {"mixed", "C:\\\xE3\x82\xA2\xEF\xBD\xB1", 3 + 2 + 1},
        // Bytes that are no UTF-8 count one each: never the character an overlong form spells,
        // so that no spelling of a path counts shorter than its shortest form.
        {"bytes that are no UTF-8", "\xFF\xFE", 2},
        {"overlong forms of '/'", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", 9},
        {"an overlong 'x'", "\xC1\xB8", 2},
        {"a surrogate", "\xED\xA0\x80", 3},
        {"a lead byte cut short before ASCII", "\xE3\x82" "a", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(codePage932Length(c.text), c.length);
    }
}

}  // namespace
}  // namespace velmora
