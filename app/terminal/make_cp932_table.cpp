// Writes the table of code page 932 that the terminal program decodes its texts with, taken
// from the build machine's iconv: the program itself then needs no iconv module at run time,
// which a static program could not load safely.
//
//   make-cp932-table OUTPUT
//
// OUTPUT holds `cp932DoubleBytes`, the code point of every lead byte (0x81 to 0x9F, 0xE0 to
// 0xFC) and trail byte (0x40 to 0xFC) pair, 0 where the code page maps none, and
// `cp932SingleBytes`, the same for the 256 single bytes (0 for a lead byte or an unmapped one,
// NUL excepted).
#include <iconv.h>

#include <cstdio>
#include <string>

namespace {

// The one character that `bytes` make, or 0.
unsigned decode(iconv_t cd, const std::string& bytes) {
    char32_t out[4] = {};
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == std::size_t(-1) || inLeft != 0 ||
        sizeof out - outLeft != sizeof(char32_t))
        return 0;
    return unsigned(out[0]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == iconv_t(-1)) {
        std::perror("iconv_open CP932");
        return 1;
    }
    std::string text =
        "// Made by make-cp932-table from the build machine's iconv; not to be edited.\n"
        "constexpr char16_t cp932SingleBytes[256] = {";
    char number[16];
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::snprintf(number, sizeof number, "%s%s0x%04x", byte ? "," : "", byte % 12 ? "" : "\n",
                      decode(cd, std::string(1, char(byte))));
        text += number;
    }
    text += "};\nconstexpr char16_t cp932DoubleBytes[60][189] = {";
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        text += "\n{";
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
            const unsigned point = decode(cd, std::string{char(lead), char(trail)});
            if (point > 0xFFFF) {
                std::fprintf(stderr, "%02x %02x maps beyond the BMP\n", lead, trail);
                return 1;
            }
            std::snprintf(number, sizeof number, "%s%s0x%04x", trail > 0x40 ? "," : "",
                          (trail - 0x40) % 12 ? "" : "\n", point);
            text += number;
        }
        text += "},";
    }
    text += "\n};\n";
    iconv_close(cd);
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
