#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/Utf8.h"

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

}  // namespace
}  // namespace velmora
