#include "app/terminal/Cp932.h"

#include "Cp932Table.inc"

namespace velmora {

namespace {

bool isLead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || byte >= 0xE0; }

void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += char(point);
    } else if (point < 0x800) {
        out += char(0xC0 | (point >> 6));
        out += char(0x80 | (point & 0x3F));
    } else {
        out += char(0xE0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3F));
        out += char(0x80 | (point & 0x3F));
    }
}

}  // namespace

std::string utf8FromCp932(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 2);
    for (std::size_t at = 0; at < cp932.size(); ++at) {
        const auto byte = static_cast<unsigned char>(cp932[at]);
        char32_t point = cp932SingleBytes[byte];
        if (isLead(byte) && byte <= 0xFC && at + 1 < cp932.size()) {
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
