#include "app/terminal/Diagnostics.h"

#include "platform/Text.h"

namespace velmora {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

}  // namespace

std::string printableLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++at;
            continue;
        }
        std::size_t next = at;
        const char32_t code = nextCodePoint(line, next);
        // Below U+00A0 only controls remain: C0, DEL and the C1 controls, CSI among them.
        if (code < 0xA0 || isNotUtf8(code)) {
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        out.append(line.substr(at, next - at));
        at = next;
    }
    return out;
}

void writeDiagnostic(std::FILE* stream, std::string_view program, std::string_view line) {
    const std::string text = std::string(program) + ": " + printableLine(line) + "\n";
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace velmora
