#include "pack/CodePage932Length.h"

#include "pack/Utf8.h"

namespace velmora {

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

}  // namespace velmora
