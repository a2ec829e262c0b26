#include "platform/wine/WineRegistry.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/wine/WinePaths.h"

namespace velmora::wine {

namespace {

constexpr std::uint32_t regSz = 1;
constexpr std::uint32_t regExpandSz = 2;
constexpr std::uint32_t regBinary = 3;
constexpr std::uint32_t regDword = 4;
constexpr std::uint32_t regMultiSz = 7;

// The types that a narrow registry read converts from UTF-16.
bool isStringType(std::uint32_t type) {
    return type == regSz || type == regExpandSz || type == regMultiSz;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits the file into lines, each trimmed; Wine's loader ignores indentation as well.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool next(std::string_view& line) {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        line = trimmed(text_.substr(at_, end - at_));
        at_ = end + 1;
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

char16_t controlEscape(char c) {
    switch (c) {
        case 'a': return 7;
        case 'b': return 8;
        case 't': return 9;
        case 'n': return 10;
        case 'v': return 11;
        case 'f': return 12;
        case 'r': return 13;
        case 'e': return 27;
        default: return static_cast<char16_t>(static_cast<unsigned char>(c));
    }
}

// Reads the escaped text from `at` up to the unescaped `close`, leaving `at` after it.
// Nothing when the line ends first.
std::optional<std::u16string> unescape(std::string_view line, std::size_t& at, char close) {
    std::u16string out;
    while (at < line.size()) {
        const char c = line[at];
        if (c == close) {
            ++at;
            return out;
        }
        if (c != '\\') {
            // Wine writes only ASCII; a hand edit's UTF-8 is taken as such, stray bytes as Latin-1.
            const char32_t code = nextCodePoint(line, at);
            appendUtf16(out, isNotUtf8(code) ? code - notUtf8Base : code);
            continue;
        }
        if (++at == line.size()) return std::nullopt;
        const char escaped = line[at];
        if (escaped == 'x' && at + 1 < line.size() && hexValue(line[at + 1]) >= 0) {
            // The writer pads to four digits whenever a hex digit follows, so four is the most.
            ++at;
            unsigned value = 0;
            for (int digits = 0; digits < 4 && at < line.size() && hexValue(line[at]) >= 0;
                 ++digits, ++at) {
                value = value * 16 + static_cast<unsigned>(hexValue(line[at]));
            }
            out += static_cast<char16_t>(value);
        } else if (escaped >= '0' && escaped <= '7') {
            unsigned value = 0;
            const auto atOctal = [&] {
                return at < line.size() && line[at] >= '0' && line[at] <= '7';
            };
            for (int digits = 0; digits < 3 && atOctal(); ++digits, ++at) {
                value = value * 8 + static_cast<unsigned>(line[at] - '0');
            }
            out += static_cast<char16_t>(value);
        } else {
            out += controlEscape(escaped);
            ++at;
        }
    }
    return std::nullopt;
}

// A hexadecimal number of one to eight digits filling `text`.
std::optional<std::uint32_t> parseHex32(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (hexValue(c) < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(hexValue(c));
    }
    return value;
}

// Comma-separated bytes of one or two hex digits; a trailing comma is tolerated.
std::optional<std::string> parseHexBytes(std::string_view text) {
    std::string bytes;
    text = trimmed(text);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view token = trimmed(text.substr(0, comma));
        if (token.size() > 2) return std::nullopt;
        const std::optional<std::uint32_t> value = parseHex32(token);
        if (!value) return std::nullopt;
        bytes += static_cast<char>(*value);
        if (comma == std::string_view::npos) break;
        text = trimmed(text.substr(comma + 1));
    }
    return bytes;
}

std::string littleEndianBytes(std::u16string_view units) {
    std::string bytes;
    for (char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string unitsFromLittleEndian(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return units;
}

// The written text omits the terminating NUL that the stored data always carries.
RegistryValue deliverString(std::uint32_t type, std::u16string units) {
    units += u'\0';
    if (isStringType(type)) return {type, utf8FromUtf16(units)};
    return {type, littleEndianBytes(units)};
}

// An odd last byte of string data is no character and is dropped.
RegistryValue deliverBytes(std::uint32_t type, std::string bytes) {
    if (!isStringType(type)) return {type, std::move(bytes)};
    return {type, utf8FromUtf16(unitsFromLittleEndian(bytes))};
}

// `type` from "(N):" at the front of `text`, which is left after the colon.
std::optional<std::uint32_t> takeTypeNumber(std::string_view& text) {
    if (!startsWith(text, "(")) return std::nullopt;
    const std::size_t close = text.find("):");
    if (close == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> type = parseHex32(text.substr(1, close - 1));
    text.remove_prefix(close + 2);
    return type;
}

// The delivered form of a value's data as written after "=".
std::optional<RegistryValue> decodeData(std::string_view data) {
    std::uint32_t type = regSz;
    if (startsWith(data, "str")) {
        data.remove_prefix(3);
        const std::optional<std::uint32_t> strType = takeTypeNumber(data);
        if (!strType) return std::nullopt;
        type = *strType;
        if (!startsWith(data, "\"")) return std::nullopt;
    }
    if (startsWith(data, "\"")) {
        std::size_t at = 1;
        std::optional<std::u16string> text = unescape(data, at, '"');
        if (!text) return std::nullopt;
        return deliverString(type, std::move(*text));
    }
    if (startsWith(data, "dword:")) {
        const std::optional<std::uint32_t> value = parseHex32(trimmed(data.substr(6)));
        if (!value) return std::nullopt;
        const char bytes[] = {static_cast<char>(*value), static_cast<char>(*value >> 8),
                              static_cast<char>(*value >> 16), static_cast<char>(*value >> 24)};
        return RegistryValue{regDword, std::string(bytes, sizeof bytes)};
    }
    if (startsWith(data, "hex")) {
        data.remove_prefix(3);
        type = regBinary;
        if (startsWith(data, ":")) {
            data.remove_prefix(1);
        } else {
            const std::optional<std::uint32_t> hexType = takeTypeNumber(data);
            if (!hexType) return std::nullopt;
            type = *hexType;
        }
        std::optional<std::string> bytes = parseHexBytes(data);
        if (!bytes) return std::nullopt;
        return deliverBytes(type, std::move(*bytes));
    }
    return std::nullopt;
}

std::string_view withoutOuterBackslashes(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    return keyPath;
}

// "[Key\\Name] time" in system.reg: the name is escaped like a string and ends at the first
// bare ']'.
class KeyLineOf {
public:
    explicit KeyLineOf(std::string_view keyPath) : keyPath_(withoutOuterBackslashes(keyPath)) {}
    bool operator()(std::string_view line) const {
        std::size_t at = 1;
        const std::optional<std::u16string> name = unescape(line, at, ']');
        return name && equalIgnoringCase(utf8FromUtf16(*name), keyPath_);
    }

private:
    std::string_view keyPath_;
};

// The last readable value named `valueName` in the section whose key line `isKey` accepts.
template <typename KeyMatcher>
std::optional<RegistryValue> findValueUnder(std::string_view text, std::string_view valueName,
                                            const KeyMatcher& isKey) {
    std::optional<RegistryValue> found;
    bool inKey = false;
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (startsWith(line, "[")) {
            inKey = isKey(line);
            continue;
        }
        if (!inKey || !(startsWith(line, "\"") || startsWith(line, "@"))) continue;

        std::size_t at = 1;
        const std::optional<std::u16string> name =
            line[0] == '@' ? std::u16string() : unescape(line, at, '"');
        if (!name || !equalIgnoringCase(utf8FromUtf16(*name), valueName)) continue;
        std::string_view data = trimmed(line.substr(at));
        if (!startsWith(data, "=")) continue;
        data = trimmed(data.substr(1));

        // Hex data runs on over lines that end in a backslash.
        std::string joined(data);
        while (!joined.empty() && joined.back() == '\\' && startsWith(data, "hex") &&
               lines.next(line)) {
            joined.pop_back();
            joined += line;
        }
        if (std::optional<RegistryValue> value = decodeData(joined)) found = std::move(value);
    }
    return found;
}

}  // namespace

PrefixArch registryArch(std::string_view fileText) {
    Lines lines(fileText);
    std::string_view line;
    while (lines.next(line) && !startsWith(line, "[")) {
        if (line == "#arch=win32") return PrefixArch::win32;
        if (line == "#arch=win64") return PrefixArch::win64;
    }
    return PrefixArch::unknown;
}

std::string keyPathFor32BitView(PrefixArch arch, std::string_view keyPath) {
    keyPath = withoutOuterBackslashes(keyPath);
    const std::size_t cut = keyPath.find('\\');
    const std::string_view top = keyPath.substr(0, cut);
    if (arch != PrefixArch::win64 || !equalIgnoringCase(top, "Software")) {
        return std::string(keyPath);
    }
    const std::string_view below =
        cut == std::string_view::npos ? std::string_view() : keyPath.substr(cut + 1);
    if (equalIgnoringCase(below.substr(0, below.find('\\')), "Wow6432Node")) {
        return std::string(keyPath);
    }
    std::string redirected = std::string(top) + "\\Wow6432Node";
    if (!below.empty()) redirected += "\\" + std::string(below);
    return redirected;
}

std::optional<RegistryValue> findValue(std::string_view fileText, std::string_view keyPath,
                                       std::string_view valueName) {
    return findValueUnder(fileText, valueName, KeyLineOf(keyPath));
}

bool hasKey(std::string_view fileText, std::string_view keyPath) {
    const KeyLineOf isKey(keyPath);
    Lines lines(fileText);
    std::string_view line;
    while (lines.next(line))
        if (startsWith(line, "[") && isKey(line)) return true;
    return false;
}

std::optional<std::string> findRegistryValue(std::string_view fileText, std::string_view keyPath,
                                             std::string_view valueName) {
    std::optional<RegistryValue> value = findValue(fileText, keyPath, valueName);
    if (!value) return std::nullopt;
    return std::move(value->data);
}

std::optional<RegistryValue> find32BitValue(std::string_view fileText, std::string_view keyPath,
                                            std::string_view valueName) {
    return findValue(fileText, keyPathFor32BitView(registryArch(fileText), keyPath), valueName);
}

std::optional<std::string> find32BitRegistryValue(std::string_view fileText,
                                                  std::string_view keyPath,
                                                  std::string_view valueName) {
    return findRegistryValue(fileText, keyPathFor32BitView(registryArch(fileText), keyPath),
                             valueName);
}

std::optional<std::string> exportFileText(std::string_view bytes) {
    if (!startsWith(bytes, "\xFF\xFE")) return std::string(bytes);
    bytes.remove_prefix(2);
    if (bytes.size() % 2 != 0) return std::nullopt;
    return utf8FromUtf16(unitsFromLittleEndian(bytes));
}

std::optional<RegistryValue> findExportedValue(std::string_view exportText,
                                               std::string_view fullKeyPath,
                                               std::string_view valueName) {
    fullKeyPath = withoutOuterBackslashes(fullKeyPath);
    // "[HKEY_LOCAL_MACHINE\Key\Name]", the name as it is; "[-...]" deletes a key.
    return findValueUnder(exportText, valueName, [&](std::string_view line) {
        const std::size_t close = line.rfind(']');
        return close != std::string_view::npos &&
               equalIgnoringCase(line.substr(1, close - 1), fullKeyPath);
    });
}

std::string registryTypeName(std::uint32_t type) {
    static constexpr const char* names[] = {
        "REG_NONE",          "REG_SZ",
        "REG_EXPAND_SZ",     "REG_BINARY",
        "REG_DWORD",         "REG_DWORD_BIG_ENDIAN",
        "REG_LINK",          "REG_MULTI_SZ",
        "REG_RESOURCE_LIST", "REG_FULL_RESOURCE_DESCRIPTOR",
        "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD",
    };
    if (type < std::size(names)) return names[type];
    return "type " + std::to_string(type);
}

}  // namespace velmora::wine
