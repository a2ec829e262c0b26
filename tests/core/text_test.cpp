// The program's one text module: UTF-8 as every part reads it, UTF-16 as the registry holds
// it, and code page 932 as the game writes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Text.h"

#if __has_include(<iconv.h>)
#include "support/Iconv.h"
#endif

namespace velmora {
namespace {

constexpr char32_t no(unsigned char byte) { return notUtf8Base + byte; }

std::vector<char32_t> decode(const std::string& text) {
    std::vector<char32_t> codes;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t before = at;
        codes.push_back(nextCodePoint(text, at));
        if (at <= before || at > text.size()) {
            ADD_FAILURE() << "moved from " << before << " to " << at;
            break;
        }
    }
    return codes;
}

// Each byte that is no part of a character stands alone, and the bytes after it are read
// afresh: a lead byte cut short does not swallow the character that follows.
TEST(Utf8, OneRuleForEveryForm) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<char32_t> codes;
    };
    const Case cases[] = {
        {"ASCII and NUL", std::string("A\0\x7f", 3), {U'A', 0, 0x7F}},
        {"two bytes, first and last", "\xc2\x80\xdf\xbf", {0x80, 0x7FF}},
        {"three bytes, first and last", "\xe0\xa0\x80\xef\xbf\xbf", {0x800, 0xFFFF}},
        {"three bytes around the surrogates", "\xed\x9f\xbf\xee\x80\x80", {0xD7FF, 0xE000}},
        {"katakana", "\xe3\x82\xa2\xef\xbd\xb1", {0x30A2, 0xFF71}},
        {"four bytes, first and last", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", {0x10000, 0x10FFFF}},
        {"overlong two bytes", "\xc0\xaf\xc1\xbf", {no(0xC0), no(0xAF), no(0xC1), no(0xBF)}},
        {"overlong three bytes", "\xe0\x80\xaf\xe0\x9f\xbf",
         {no(0xE0), no(0x80), no(0xAF), no(0xE0), no(0x9F), no(0xBF)}},
        {"overlong four bytes", "\xf0\x80\x80\xaf\xf0\x8f\xbf\xbf",
         {no(0xF0), no(0x80), no(0x80), no(0xAF), no(0xF0), no(0x8F), no(0xBF), no(0xBF)}},
        {"surrogates", "\xed\xa0\x80\xed\xbf\xbf",
         {no(0xED), no(0xA0), no(0x80), no(0xED), no(0xBF), no(0xBF)}},
        {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80\x80\x80\xff",
         {no(0xF4), no(0x90), no(0x80), no(0x80), no(0xF5), no(0x80), no(0x80), no(0x80), no(0xFF)}},
        {"cut short at the end", "\xe3\x82", {no(0xE3), no(0x82)}},
        {"cut short before ASCII", "\xf0\x9f\x98" "A", {no(0xF0), no(0x9F), no(0x98), U'A'}},
        {"cut short before a character", "\xc3\xc3\xa9", {no(0xC3), 0xE9}},
        {"stray continuation", "\x80\xbf", {no(0x80), no(0xBF)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.text), c.codes);
    }
}

// Every length's first and last code point, and those around the surrogates, encoded in
// UTF-8 and UTF-16: the bytes and units each form has, and UTF-8 read back as the same
// character by both decoders.
TEST(Utf8, EncodesEachCodePointInItsShortestForm) {
    struct Case {
        char32_t code;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {0, std::string(1, '\0'), std::u16string(1, u'\0')},
        {0x7F, "\x7f", u"\x7f"},
        {0x80, "\xc2\x80", u"\x80"},
        {0x7FF, "\xdf\xbf", u"\x7ff"},
        {0x800, "\xe0\xa0\x80", u"\x800"},
        {0xD7FF, "\xed\x9f\xbf", u"\xd7ff"},
        {0xE000, "\xee\x80\x80", u"\xe000"},
        {0xFFFF, "\xef\xbf\xbf", u"\xffff"},
        {0x10000, "\xf0\x90\x80\x80", {0xD800, 0xDC00}},
        {0x1F600, "\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
        {0x10FFFF, "\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "U+" << unsigned(c.code));
        std::string utf8;
        appendUtf8(utf8, c.code);
        EXPECT_EQ(utf8, c.utf8);
        std::u16string utf16;
        appendUtf16(utf16, c.code);
        EXPECT_EQ(utf16, c.utf16);
        EXPECT_EQ(decode(utf8), std::vector<char32_t>{c.code});
        EXPECT_EQ(utf8FromUtf16(utf16), c.utf8);
    }
}

// A surrogate that is no half of a pair becomes U+FFFD on its own, as Windows converts it;
// the unit after it is read afresh.
TEST(Utf16, UnpairedSurrogatesBecomeTheReplacementCharacter) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string utf8;
    };
    const std::string replacement = "\xef\xbf\xbd";
    const Case cases[] = {
        {"empty", u"", ""},
        {"a pair among others", {u'a', 0xD83D, 0xDE00, u'b'}, "a\xf0\x9f\x98\x80" "b"},
        {"a high surrogate at the end", {u'a', 0xD83D}, "a" + replacement},
        {"a low surrogate alone", {0xDE00, u'a'}, replacement + "a"},
        {"a pair the wrong way round", {0xDE00, 0xD83D}, replacement + replacement},
        {"a high surrogate before a character", {0xD83D, 0x30A2}, replacement + "\xe3\x82\xa2"},
        {"a high surrogate before a pair", {0xD83D, 0xD83D, 0xDE00},
         replacement + "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8FromUtf16(c.units), c.utf8);
    }
}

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

// Decoding by the table, on every build (the comparison with iconv below needs iconv).
TEST(CodePage932, DecodesSingleBytesAndPairs) {
    struct Case {
        const char* what;
        std::string cp932;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII and NUL", std::string("a\0~", 3), std::string("a\0~", 3)},
        {"half-width katakana, a byte each", "\xb7\xac\xdd\xbe\xd9",
         "\xef\xbd\xb7\xef\xbd\xac\xef\xbe\x9d\xef\xbd\xbe\xef\xbe\x99"},
        {"hiragana, katakana and kanji", "\x82\xa0\x83\x41\x8e\xc0\x8d\x73",
         "\xe3\x81\x82\xe3\x82\xa2\xe5\xae\x9f\xe8\xa1\x8c"},
        {"the long vowel mark and the full stop", "\x81\x5b\x81\x42", "\xe3\x83\xbc\xe3\x80\x82"},
        // A lead byte at the end, or before a byte that cannot follow it, stands for itself.
        {"a lead byte at the end", "a\x82", "a\xef\xbf\xbd"},
        {"a lead byte before a space", "\x82 a", "\xef\xbf\xbd a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8FromCp932(c.cp932), c.utf8);
    }
}

#if __has_include(<iconv.h>)
using testing::Iconv;

// The program's table against the system's iconv, for every single byte and every pair.
TEST(CodePage932, TheTableDecodesAsIconvDoes) {
    const Iconv viaIconv("UTF-8", "CP932");
    int compared = 0;
    for (unsigned lead = 0; lead < 256; ++lead) {
        const std::string single(1, char(lead));
        if (const std::optional<std::string> expected = viaIconv(single)) {
            EXPECT_EQ(utf8FromCp932(single), *expected) << std::hex << lead;
            ++compared;
            continue;
        }
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string pair{char(lead), char(trail)};
            if (const std::optional<std::string> expected = viaIconv(pair)) {
                EXPECT_EQ(utf8FromCp932(pair), *expected) << std::hex << lead << " " << trail;
                ++compared;
            } else {
                EXPECT_EQ(utf8FromCp932(pair).substr(0, 3), "\xEF\xBF\xBD") << std::hex << lead << " " << trail;
            }
        }
    }
    EXPECT_GT(compared, 7000);
}
#endif

}  // namespace
}  // namespace velmora
