// Writes the confirmation dialog's texts in code page 932, made by the build machine's iconv
// from the UTF-8 that app/DialogTexts.h holds for both programs, for the terminal program,
// which shows its texts from code page 932 like every other text of the game.
//
//   make-dialog-texts OUTPUT
//
// OUTPUT holds std::string_view constants `dialogQuestion932`, `dialogExecute932` and
// `dialogCancel932`, every byte hex-escaped. A character the code page lacks fails the build
// rather than being replaced.
#include <iconv.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/DialogTexts.h"

namespace {

std::optional<std::string> toCp932(iconv_t cd, const std::string& utf8) {
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == std::size_t(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == iconv_t(-1)) {
        std::perror("iconv_open CP932");
        return 1;
    }
    struct Text {
        const char* name;
        const char* utf8;
    };
    const Text texts[] = {
        {"dialogQuestion932", VELMORA_DIALOG_QUESTION},
        {"dialogExecute932", VELMORA_DIALOG_EXECUTE},
        {"dialogCancel932", VELMORA_DIALOG_CANCEL},
    };
    std::string text =
        "// Made by make-dialog-texts from app/DialogTexts.h with the build machine's iconv; not\n"
        "// to be edited.\n";
    for (const Text& t : texts) {
        const std::optional<std::string> cp932 = toCp932(cd, t.utf8);
        if (!cp932) {
            std::fprintf(stderr, "%s: not all of it is in code page 932\n", t.name);
            return 1;
        }
        text += std::string("constexpr std::string_view ") + t.name + " =\n    \"";
        char escaped[8];
        for (std::size_t i = 0; i < cp932->size(); ++i) {
            if (i > 0 && i % 18 == 0) text += "\"\n    \"";
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(static_cast<unsigned char>((*cp932)[i])));
            text += escaped;
        }
        text += "\";\n";
    }
    iconv_close(cd);
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
