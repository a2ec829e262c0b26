// The reader of the launchers' YAML and JSON files (Lutris's games/*.yml, Bottles' data.yml
// and placeholders, Heroic's GamesConfig/*.json) on arbitrary bytes: it must never read
// outside the text or hang on its nesting, and agree with a writer worked out here again from
// YAML's rules: values written as double-quoted scalars, under a Lutris game nested `depth`
// mappings deep, are read back exactly while the nesting is within the limit, and the text is
// refused as a whole past it.
//
// Input: a first byte choosing the depth (and block or flow style); the rest is the text to
// read, and, cut at each NUL, the values written out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/wine/LauncherConfig.h"

namespace velmora::fuzz {

namespace {
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
}  // namespace

std::vector<Bytes> seedInputs() {
    return {
        bytesOf("\x02game:\n  arch: win64\n  exe: /home/deck/Games/v/drive_c/V/v.exe\n"
                "  prefix: /home/deck/Games/v\nname: Velmora\nrunner: wine\n"
                "system:\n  prefix: ~\nwine:\n  version: lutris-7.2\n"),
        bytesOf("\x41{\n  \"Quail\": {\"winePrefix\": \"/home/deck/Games/Heroic/Prefixes/Quail\","
                " \"wineVersion\": {\"type\": \"proton\"}},\n  \"version\": \"v0\"\n}\n"),
        bytesOf("\x00Path: /run/media/deck/games/Bottles/Velmora\n"),
        bytesOf("\x03custom_bottles_path: '/mnt/b'\nfunding_dialog_dismissed: true\n"),
        bytesOf(std::string("\x7f") + std::string(200, '[') + std::string(200, ']')),
        bytesOf(std::string("\x40") + std::string(300, '{') + "\"a\":1" + std::string(300, '}')),
        bytesOf("\x05\xc3\xa9\x00/\"quoted\" and \\\x00\t\x01\xc2\x85\xef\xbf\xbe"),
        bytesOf("\x01&a [*a, *a]\n--- !!str\n? [k]\n: v\n"),
        Bytes{},
    };
}

}  // namespace velmora::fuzz

namespace {

using velmora::wine::ConfigPath;
using velmora::wine::configScalars;

// The depth the README promises, kept apart from the code's own constant.
constexpr int documentedDepthLimit = 64;

// The code points of a UTF-8 text, or nothing for one that is not UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::vector<std::uint32_t>> codePoints(std::string_view text) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) { return std::uint32_t(static_cast<unsigned char>(text[at])); };
        const std::uint32_t lead = byte(i);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xF0 && lead < 0xF5                        ? 4
                                                                                : 0;
        if (length == 0 || i + length > text.size()) return std::nullopt;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
            point = point << 6 | (byte(i + k) & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000))
            return std::nullopt;
        points.push_back(point);
        i += length;
    }
    return points;
}

// YAML's double-quoted form: the characters YAML lets stand in a text as they are, every
// other one, and the quote and backslash, as an escape of its code point.
std::string doubleQuoted(std::string_view text, const std::vector<std::uint32_t>& points) {
    std::string out = "\"";
    std::size_t at = 0;
    for (const std::uint32_t point : points) {
        const std::size_t length = point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        // Line breaks (NEL, LS and PS among them) would be folded; a byte order mark is
        // skipped where a line starts; escaped, each is a character like the rest.
        const bool printable = (point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xD7FF) ||
                               (point >= 0xE000 && point <= 0xFFFD) || point >= 0x10000;
        if (printable && point != '"' && point != '\\' && point != 0x2028 && point != 0x2029 &&
            point != 0xFEFF) {
            out.append(text.substr(at, length));
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            const int width = point < 0x100 ? 2 : point < 0x10000 ? 4 : 8;
            out += width == 2 ? "\\x" : width == 4 ? "\\u" : "\\U";
            for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += digits[(point >> shift) & 15];
        }
        at += length;
    }
    return out + "\"";
}

void checkRoundTrip(std::uint8_t control, std::string_view bytes) {
    // The values: the pieces between NULs that are UTF-8 (YAML's texts are), at most eight.
    std::vector<std::string> values;
    std::vector<std::string> written;
    for (std::size_t start = 0; start <= bytes.size() && values.size() < 8;) {
        const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
        const std::string_view piece = bytes.substr(start, nul - start);
        start = nul + 1;
        if (const auto points = codePoints(piece)) {
            values.emplace_back(piece);
            written.push_back(doubleQuoted(piece, *points));
        }
    }
    // `depth` mappings, keyed "k", around the game's mapping and its own: the values lie
    // depth + 2 mappings deep.
    const int depth = control & 0x3F;
    const bool flow = (control & 0x40) != 0;
    std::string text;
    if (flow) {
        for (int i = 0; i < depth; ++i) text += "{\"k\": ";
        text += "{\"name\": \"V\", \"game\": {\"arch\": \"win64\"";
        for (const std::string& value : written) text += ", \"prefix\": " + value;
        text += "}, \"wine\": {\"prefix\": \"/not/this\"}}";
        for (int i = 0; i < depth; ++i) text += "}";
    } else {
        std::string indent;
        for (int i = 0; i < depth; ++i, indent += "  ") text += indent + "k:\n";
        text += indent + "game:\n" + indent + "  arch: win64\n";
        for (const std::string& value : written) text += indent + "  prefix: " + value + "\n";
        text += indent + "wine: {prefix: /not/this}\n";
    }
    ConfigPath path(std::size_t(depth), "k");
    path.push_back("game");
    path.push_back("prefix");
    const auto found = configScalars(text, {path, {"wine", "prefix"}});
    if (depth + 2 > documentedDepthLimit) {
        FUZZ_CHECK(!found.has_value());
        return;
    }
    FUZZ_CHECK(found.has_value());
    FUZZ_CHECK((*found)[0] == values);
    FUZZ_CHECK((*found)[1] == (depth == 0 ? std::vector<std::string>{"/not/this"} : std::vector<std::string>{}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        FUZZ_CHECK(configScalars("", {{"*"}}).has_value());
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Arbitrary text: read or refused as a whole, whatever is asked of it, never outside its
    // bytes.
    FUZZ_CHECK(configScalars(text, {{"*"}, {"*", "*"}, {"game", "prefix"}}).has_value() ==
               configScalars(text, {}).has_value());
    checkRoundTrip(data[0], text);
    return 0;
}
