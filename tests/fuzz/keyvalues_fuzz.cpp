// The reader of Valve's key-values text (Steam's libraryfolders.vdf) on arbitrary bytes: it
// must never read outside the text, and agree with a writer worked out here again from the
// format: what it reads, written out and read again, is the same tree; and the library
// folders written in either of Steam's two layouts are read back exactly.
//
// Input: the text to read; the same bytes, cut at each NUL, are also the folders written out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/wine/ValveKeyValues.h"

namespace velmora::fuzz {

namespace {
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
}  // namespace

std::vector<Bytes> seedInputs() {
    return {
        bytesOf("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/deck/.local/share/Steam\"\n"
                "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"1616900521946793171\"\n"
                "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"404262992\"\n\t\t}\n\t}\n"
                "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/run/media/mmcblk0p1\"\n\t}\n}\n"),
        bytesOf("\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1650000000\"\n"
                "\t\"ContentStatsID\"\t\t\"-123\"\n\t\"1\"\t\t\"/mnt/games/SteamLibrary\"\n}\n"),
        bytesOf("// written by hand\nlibraryfolders { 0 { path \"C:\\\\Program Files (x86)\\\\Steam\" }"
                " \"1\" { \"path\" \"/a \\\"quoted\\\" b\\tc\" } [$LINUX]\n}\n"),
        bytesOf("\"libraryfolders\" { \"0\" { \"path\" \"/open"),
        bytesOf("\"a\" { \"b\" } }"),
        // Nesting past the limit, and a line of '[' that never closes.
        [] {
            std::string text;
            for (int i = 0; i < 70; ++i) text += "\"k\" { ";
            text += "\"path\" \"/deep\"";
            for (int i = 0; i < 70; ++i) text += " }";
            return bytesOf(text);
        }(),
        [] {
            std::string text = "\"libraryfolders\" { \"1\" \"/x\"";
            for (int i = 0; i < 200; ++i) text += " [ \"v\"";
            return bytesOf(text + "\n \"2\" \"/y\" [$LINUX] }");
        }(),
        Bytes{},
    };
}

}  // namespace velmora::fuzz

namespace {

using velmora::wine::KeyValue;

bool sameTree(const std::vector<KeyValue>& a, const std::vector<KeyValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].isBlock != b[i].isBlock) return false;
        if (a[i].isBlock ? !sameTree(a[i].children, b[i].children) : a[i].value != b[i].value)
            return false;
    }
    return true;
}

// Valve's writer: every token quoted, a backslash and a quote escaped, a line feed and a tab
// as \n and \t, every other byte as it is.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string written(const std::vector<KeyValue>& entries, int depth) {
    std::string out;
    const std::string indent(std::size_t(depth), '\t');
    for (const KeyValue& entry : entries) {
        out += indent + quoted(entry.key);
        if (entry.isBlock) {
            out += "\n" + indent + "{\n" + written(entry.children, depth + 1) + indent + "}\n";
        } else {
            out += "\t\t" + quoted(entry.value) + "\n";
        }
    }
    return out;
}

void checkReading(std::string_view text) {
    using namespace velmora::wine;
    const std::optional<std::vector<KeyValue>> entries = parseKeyValues(text);
    const std::vector<std::string> folders = steamLibraryFolders(text);
    if (!entries) {
        FUZZ_CHECK(folders.empty());
        return;
    }
    const std::string again = written(*entries, 0);
    const std::optional<std::vector<KeyValue>> reread = parseKeyValues(again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(sameTree(*entries, *reread));
    FUZZ_CHECK(steamLibraryFolders(again) == folders);
    for (const std::string& folder : folders) FUZZ_CHECK(!folder.empty());
}

void checkFoldersRoundTrip(std::string_view bytes) {
    using namespace velmora::wine;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
    for (std::size_t start = 0; start <= bytes.size() && folders.size() < 8;) {
        const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
        folders.emplace_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    for (const std::string& folder : folders) {
        bool seen = false;
        for (const std::string& had : expected) seen = seen || had == folder;
        if (!folder.empty() && !seen) expected.push_back(folder);
    }
    std::string current = "// libraryfolders\n\"libraryfolders\"\n{\n";
    std::string older = "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string number = quoted(std::to_string(i));
        current += "\t" + number + "\n\t{\n\t\t\"path\"\t\t" + quoted(folders[i]) +
                   "\n\t\t\"apps\"\n\t\t{\n\t\t\t\"10\"\t\t\"20\"\n\t\t}\n\t}\n";
        older += "\t" + number + "\t\t" + quoted(folders[i]) + " [$LINUX]\n";
    }
    current += "}\n";
    older += "}\n";
    FUZZ_CHECK(steamLibraryFolders(current) == expected);
    FUZZ_CHECK(steamLibraryFolders(older) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkReading(text);
    checkFoldersRoundTrip(text);
    return 0;
}
