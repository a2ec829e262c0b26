// The Wine registry reader on arbitrary text: it must never read outside the text, agree
// with itself (the 32-bit view, line ends, hasKey), deliver string types as UTF-8 with their
// NUL, and give back exactly the value that Wine's own writer would have written. The writer
// is worked out here again from Wine's rules, independently of the reader.
//
// Input: the text of a registry file; the same bytes, read as UTF-16LE code units, are also
// the value that is written out in Wine's forms and read back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/Text.h"
#include "platform/wine/WineRegistry.h"

namespace {
constexpr std::string_view gameKey = "Software\\Quarvane\\Velmora\\1.00.000";
}  // namespace

namespace velmora::fuzz {

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::vector<Bytes> seedInputs() {
    const std::string header = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n";
    return {
        bytesOf(header + "#arch=win64\n\n[Software\\\\Wow6432Node\\\\Quarvane\\\\Velmora\\\\1.00.000] 1\n"
                         "#time=1dd8a5213be1472\n\"Exp\"=str(2):\"%ProgramFiles%\\\\x\"\n"
                         "\"InstallDir\"=\"C:\\\\\\x30b2\\x30fc\\x30e0\\\\Velmora \\\"x\\\"\"\n"
                         "\"Multi\"=str(7):\"C:\\\\\\x30b2\\0second\\0\"\n\"Version\"=dword:0000002a\n"),
        bytesOf(header + "#arch=win32\n\n[Software\\\\Quarvane\\\\Velmora\\\\1.00.000] 1\n"
                         "\"InstallDir\"=hex(1):43,00,3a,00,\\\n  5c,00\n@=\"dflt\"\n"),
        bytesOf(header + "#arch=win64\n\n[Software\\\\Quarvane\\\\Velmora\\\\1.00.000] 1\n"
                         "\"InstallDir\"=hex(7):43,00,00,00,62,00,00,00,00,00\n"
                         "\"Blob\"=hex:01,ff\n\"x\"=\"\\x00e91\\xd83d\\xde00\\1\\t\\e\"\n"),
        bytesOf("Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
                "\"InstallDir\"=\"C:\\\\Games\"\r\n"),
        bytesOf(std::string("\xFF\xFE[\0K\0]\0\n\0", 10)),
        Bytes{},
    };
}

}  // namespace velmora::fuzz

namespace {

using velmora::wine::RegistryValue;

bool isHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Wine's writer of a string in system.reg: '\\' and the quote escaped, C0 controls as a
// letter escape where C has one (else octal, three digits when an octal digit follows),
// everything above 127 as \x, with four digits when an ASCII hex digit follows.
std::string wineEscaped(const std::u16string& units, char quote) {
    static const char letters[33] = ".......abtnvfr.............e....";
    std::string out;
    char number[16];
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        const bool nextIsHex = i + 1 < units.size() && isHexDigit(units[i + 1]);
        const bool nextIsOctal = i + 1 < units.size() && units[i + 1] >= '0' && units[i + 1] <= '7';
        if (c > 127) {
            std::snprintf(number, sizeof number, nextIsHex ? "\\x%04x" : "\\x%x", unsigned(c));
            out += number;
        } else if (c < 32) {
            if (letters[c] != '.') {
                out += '\\';
                out += letters[c];
            } else {
                std::snprintf(number, sizeof number, nextIsOctal ? "\\%03o" : "\\%o", unsigned(c));
                out += number;
            }
        } else {
            if (c == '\\' || c == static_cast<char16_t>(quote)) out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Wine's hex lists: bytes joined by commas, lines continued with ",\" and two spaces.
std::string wineHexList(const std::u16string& units) {
    std::string out;
    char byte[4];
    std::size_t column = 0;
    for (std::size_t i = 0; i < units.size() * 2; ++i) {
        const unsigned value = i % 2 == 0 ? units[i / 2] & 0xFFu : unsigned(units[i / 2]) >> 8;
        if (i > 0) {
            out += ',';
            if (column >= 72) {
                out += "\\\n  ";
                column = 2;
            }
        }
        std::snprintf(byte, sizeof byte, "%02x", value);
        out += byte;
        column += 3;
    }
    return out;
}

// UTF-16 to UTF-8 as a narrow read with UTF-8 for its code page: an unpaired surrogate
// becomes U+FFFD.
std::string utf8Of(const std::u16string& units) {
    std::string out;
    const auto put = [&](char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            put(0x10000 + ((char32_t(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            put(0xFFFD);
        } else {
            put(c);
        }
    }
    return out;
}

bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();)
        if (velmora::isNotUtf8(velmora::nextCodePoint(text, at))) return false;
    return true;
}

std::string withCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void checkLookups(std::string_view text) {
    using namespace velmora::wine;
    const std::string crlf = withCrLf(text);
    const struct {
        std::string_view key;
        std::string_view name;
    } lookups[] = {{gameKey, "InstallDir"}, {gameKey, ""}, {"Software", "v"}};
    for (const auto& lookup : lookups) {
        const std::optional<RegistryValue> view32 = find32BitValue(text, lookup.key, lookup.name);
        FUZZ_CHECK(view32 == findValue(text, keyPathFor32BitView(registryArch(text), lookup.key),
                                       lookup.name));
        FUZZ_CHECK(find32BitRegistryValue(text, lookup.key, lookup.name) ==
                   (view32 ? std::optional(view32->data) : std::nullopt));
        // Wine's loader takes CRLF files as well.
        FUZZ_CHECK(find32BitValue(crlf, lookup.key, lookup.name) == view32);
        const std::optional<RegistryValue> plain = findValue(text, lookup.key, lookup.name);
        if (plain) {
            FUZZ_CHECK(hasKey(text, lookup.key));
            if (plain->type == 1 || plain->type == 2 || plain->type == 7) {
                FUZZ_CHECK(isUtf8(plain->data));
            }
        }
        const std::string full = "HKEY_LOCAL_MACHINE\\" + std::string(lookup.key);
        (void)findExportedValue(text, full, lookup.name);
        if (const std::optional<std::string> exported = exportFileText(text))
            (void)findExportedValue(*exported, full, lookup.name);
    }
}

void checkRoundTrips(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::wine;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units += char16_t(data[i] | data[i + 1] << 8);
    const std::string key = "[Software\\\\Quarvane\\\\Velmora\\\\1.00.000] 1733900000\n#time=1\n";
    const std::string file = "WINE REGISTRY Version 2\n\n#arch=win32\n\n" + key;

    // As REG_SZ: the text without its NUL, which the reader puts back.
    const std::string sz = file + "\"InstallDir\"=\"" + wineEscaped(units, '"') + "\"\n";
    FUZZ_CHECK(findValue(sz, gameKey, "InstallDir") ==
               (RegistryValue{1, utf8Of(units + u'\0')}));
    // As REG_MULTI_SZ, a narrow read's whole conversion.
    const std::string multi = file + "\"InstallDir\"=str(7):\"" + wineEscaped(units, '"') + "\"\n";
    FUZZ_CHECK(findValue(multi, gameKey, "InstallDir") ==
               (RegistryValue{7, utf8Of(units + u'\0')}));
    // As hex(2) over continued lines: exactly the stored units.
    const std::string hex = file + "\"InstallDir\"=hex(2):" + wineHexList(units) + "\n";
    FUZZ_CHECK(findValue(hex, gameKey, "InstallDir") == (RegistryValue{2, utf8Of(units)}));
    // The value's name escaped the same way.
    const std::string named = file + "\"" + wineEscaped(units, '"') + "\"=dword:00000001\n";
    FUZZ_CHECK(findValue(named, gameKey, utf8Of(units)) ==
               (RegistryValue{4, std::string("\x01\0\0\0", 4)}));

    // In the files reg export writes: UTF-16 after a byte order mark, names as they are.
    bool plainText = true;
    for (char16_t c : units) plainText = plainText && c >= 32;
    if (plainText) {
        std::u16string exported = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                  u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
                                  u"\"InstallDir\"=\"";
        for (char16_t c : units) {
            if (c == '\\' || c == '"') exported += u'\\';
            exported += c;
        }
        exported += u"\"\r\n";
        std::string bytes = "\xFF\xFE";
        for (char16_t c : exported) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        const std::optional<std::string> text = exportFileText(bytes);
        FUZZ_CHECK(text.has_value());
        FUZZ_CHECK(findExportedValue(*text, "HKEY_LOCAL_MACHINE\\" + std::string(gameKey),
                                     "InstallDir") == (RegistryValue{1, utf8Of(units + u'\0')}));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLookups(text);
    checkRoundTrips(data, size);
    return 0;
}
