#include "pack/Utf8.h"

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

}  // namespace velmora
