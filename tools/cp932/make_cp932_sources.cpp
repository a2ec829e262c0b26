// Writes what the programs know of code page 932, taken from the build machine's iconv: the
// programs themselves then need no iconv module at run time, which a static program could not
// load safely, and no Windows code page either. Built for the build machine, also when the
// programs are cross-built for Windows (tools/cp932/CMakeLists.txt).
//
//   make-cp932-sources TABLE_OUTPUT DIALOG_TEXTS_OUTPUT OUTCOME_TEXTS_OUTPUT
//
// TABLE_OUTPUT holds `cp932DoubleBytes`, the code point of every lead byte (0x81 to 0x9F, 0xE0
// to 0xFC) and trail byte (0x40 to 0xFC) pair, 0 where the code page maps none, and
// `cp932SingleBytes`, the same for the 256 single bytes (0 for a lead byte or an unmapped one,
// NUL excepted); platform/Text.cpp decodes by it.
//
// DIALOG_TEXTS_OUTPUT holds the confirmation dialog's texts in code page 932, made from the
// UTF-8 that app/DialogTexts.h holds for both programs, as std::string_view constants
// `dialogQuestion932`, `dialogExecute932` and `dialogCancel932`. OUTCOME_TEXTS_OUTPUT holds
// the outcome boxes' texts, made from update/OutcomeTexts.h, as `installDirNotFoundText`,
// `archiveNotFoundText`, `alreadyMadeText`, `updateFailedText` and `updateSucceededText`.
// Every byte of a text is hex-escaped, so that no editor or compiler charset can alter it. A
// character the code page lacks fails the build rather than being replaced.
#include <iconv.h>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/DialogTexts.h"
#include "update/OutcomeTexts.h"

namespace {

// `in` converted whole by `cd`, into at most `room` bytes; nothing when any of it fails.
std::optional<std::string> convert(iconv_t cd, const std::string& in, std::size_t room) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(room, '\0');
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == std::size_t(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// The one character that `bytes` make, or 0.
unsigned decode(iconv_t toUtf32, const std::string& bytes) {
    const std::optional<std::string> out = convert(toUtf32, bytes, 4 * sizeof(char32_t));
    if (!out || out->size() != sizeof(char32_t)) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(out->data());
    return unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24;
}

std::optional<std::string> tableText() {
    const iconv_t cd = iconv_open("UTF-32LE", "CP932");
    if (cd == iconv_t(-1)) {
        std::perror("iconv_open CP932");
        return std::nullopt;
    }
    std::string text =
        "// Made by make-cp932-sources from the build machine's iconv; not to be edited.\n"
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
                iconv_close(cd);
                return std::nullopt;
            }
            std::snprintf(number, sizeof number, "%s%s0x%04x", trail > 0x40 ? "," : "",
                          (trail - 0x40) % 12 ? "" : "\n", point);
            text += number;
        }
        text += "},";
    }
    text += "\n};\n";
    iconv_close(cd);
    return text;
}

struct Text {
    const char* name;
    const char* utf8;
};

// `texts` as std::string_view constants of their code page 932 bytes, under `heading`.
std::optional<std::string> textsIn932(const char* heading, std::initializer_list<Text> texts) {
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == iconv_t(-1)) {
        std::perror("iconv_open CP932");
        return std::nullopt;
    }
    std::string text = heading;
    for (const Text& t : texts) {
        const std::string utf8 = t.utf8;
        const std::optional<std::string> cp932 = convert(cd, utf8, utf8.size() * 2);
        if (!cp932) {
            std::fprintf(stderr, "%s: not all of it is in code page 932\n", t.name);
            iconv_close(cd);
            return std::nullopt;
        }
        text += std::string("constexpr std::string_view ") + t.name + " =\n    \"";
        char escaped[8];
        for (std::size_t i = 0; i < cp932->size(); ++i) {
            if (i > 0 && i % 18 == 0) text += "\"\n    \"";
            std::snprintf(escaped, sizeof escaped, "\\x%02x",
                          unsigned(static_cast<unsigned char>((*cp932)[i])));
            text += escaped;
        }
        text += "\";\n";
    }
    iconv_close(cd);
    return text;
}

std::optional<std::string> dialogTexts() {
    return textsIn932(
        "// Made by make-cp932-sources from app/DialogTexts.h with the build machine's iconv; not\n"
        "// to be edited.\n",
        {
            {"dialogQuestion932", VELMORA_DIALOG_QUESTION},
            {"dialogExecute932", VELMORA_DIALOG_EXECUTE},
            {"dialogCancel932", VELMORA_DIALOG_CANCEL},
        });
}

std::optional<std::string> outcomeTexts() {
    return textsIn932(
        "// Made by make-cp932-sources from update/OutcomeTexts.h with the build machine's iconv;\n"
        "// not to be edited.\n",
        {
            {"installDirNotFoundText", VELMORA_OUTCOME_INSTALL_DIR_NOT_FOUND},
            {"archiveNotFoundText", VELMORA_OUTCOME_ARCHIVE_NOT_FOUND},
            {"alreadyMadeText", VELMORA_OUTCOME_ALREADY_MADE},
            {"updateFailedText", VELMORA_OUTCOME_UPDATE_FAILED},
            {"updateSucceededText", VELMORA_OUTCOME_UPDATE_SUCCEEDED},
        });
}

bool write(const char* path, const std::optional<std::string>& text) {
    if (!text) return false;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr || std::fputs(text->c_str(), out) < 0 || std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TABLE_OUTPUT DIALOG_TEXTS_OUTPUT OUTCOME_TEXTS_OUTPUT\n",
                     argv[0]);
        return 2;
    }
    return write(argv[1], tableText()) && write(argv[2], dialogTexts()) &&
                   write(argv[3], outcomeTexts())
               ? 0
               : 1;
}
