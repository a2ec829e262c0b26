#include "app/terminal/Diagnostics.h"

namespace velmora {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 0 || text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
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
        const std::size_t length = byte >= 0x80 ? sequenceLength(line, at) : 0;
        // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls, CSI among them.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(line[at + 1]) < 0xA0;
        if (length == 0 || c1) {
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        out.append(line.substr(at, length));
        at += length;
    }
    return out;
}

void writeDiagnostic(std::FILE* stream, std::string_view program, std::string_view line) {
    const std::string text = std::string(program) + ": " + printableLine(line) + "\n";
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

}  // namespace velmora
