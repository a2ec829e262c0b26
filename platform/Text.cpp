#include "platform/Text.h"

#include "Cp932Table.inc"

namespace velmora {

char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    }
    // C0 and C1 begin only overlong forms, F5 to FF only values past U+10FFFF.
    if (length == 0 || text.size() - at < length) {
        ++at;
        return notUtf8Base + lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto trail = static_cast<unsigned char>(text[at + i]);
        if ((trail & 0xC0u) != 0x80u) {
            ++at;
            return notUtf8Base + lead;
        }
        value = value << 6 | (trail & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++at;
        return notUtf8Base + lead;
    }
    at += length;
    return value;
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    }
}

std::string utf8FromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::size_t codePage932Length(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = nextCodePoint(text, at);
        if (code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F) || isNotUtf8(code)) length += 1;
        else if (code < 0x10000) length += 2;
        else length += 4;
    }
    return length;
}

namespace {

bool isCp932Lead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0; }

}  // namespace

std::string utf8FromCp932(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 2);
    for (std::size_t at = 0; at < cp932.size(); ++at) {
        const auto byte = static_cast<unsigned char>(cp932[at]);
        char32_t point = cp932SingleBytes[byte];
        if (isCp932Lead(byte) && byte <= 0xFC && at + 1 < cp932.size()) {
            const auto trail = static_cast<unsigned char>(cp932[at + 1]);
            if (trail >= 0x40 && trail <= 0xFC) {
                point = cp932DoubleBytes[byte <= 0x9F ? byte - 0x81 : byte - 0xE0 + 31][trail - 0x40];
                ++at;
            }
        }
        appendUtf8(out, byte == 0 ? 0 : (point == 0 ? 0xFFFD : point));
    }
    return out;
}

}  // namespace velmora
