/*
 * Tests the parsers for Wine's registry files. The parsers find a value in a key, either as a
 * 32-bit program would see it or in the plain view, and deliver the value's bytes as a narrow
 * (UTF-8) read would. Most cases build a small registry file in memory with registryFile and query
 * it through find32BitRegistryValue. Other tests cover key redirection, the header's arch line,
 * input cut short, a file Wine wrote itself, and regedit-style export files decoded by
 * exportFileText.
 */
#include "platform/wine/WineRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "WineTestSupport.h"

namespace velmora::wine {
namespace {

using namespace std::string_literals;

// The key is written with single backslashes, while in the file text they are doubled. Every
// lookup must therefore unescape the section names before it compares them.
constexpr const char* gameKey = R"(Software\Quarvane\Velmora\1.00.000)";

// Lays out the two header lines, the arch line (which may be empty), a blank line and then the
// body. registryArch reads the arch only from this header part.
std::string registryFile(const std::string& arch, const std::string& body) {
    return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n" + arch + "\n\n" +
           body;
}

// Sections in the 32-bit program's view of each prefix architecture.
const std::string key32 = R"([Software\\Quarvane\\Velmora\\1.00.000] 1733900000)"
                          "\n#time=1db4c3a2b1c0d00\n";
// In a win64 prefix, a 32-bit program's Software key lies under Wow6432Node. Both sections carry a
// trailing number and a #time line, which the parser has to pass over.
const std::string key64 = R"([Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000] 1733900000)"
                          "\n#time=1db4c3a2b1c0d00\n";

// When expected is std::nullopt, no value may be found. The expected strings are built with the s
// suffix so that embedded nul bytes count toward their length.
struct ValueCase {
    const char* label;
    std::string arch;
    std::string body;
    std::string valueName;
    std::optional<std::string> expected;
};

// Makes gtest print only the label for a failing parameter, rather than the raw bytes of the case.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class RegistryValue : public testing::TestWithParam<ValueCase> {};

// String-typed values read from quoted text come back with their terminating nul. For example,
// "C:\\Games\\Velmora" is delivered with a trailing \0.
TEST_P(RegistryValue, DeliversTheDataA32BitProgramWouldRead) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(find32BitRegistryValue(registryFile(c.arch, c.body), gameKey, c.valueName),
              c.expected);
}

const std::string win32 = "#arch=win32";
const std::string win64 = "#arch=win64";

// The name generator uses each label as the test name, so labels must be unique and valid
// identifiers. The \x escapes in the bodies are UTF-16 code units and are expected as UTF-8. For
// example, \x00e91 is read as the four-digit escape \x00e9 followed by a literal 1. In the octal
// case, \0012 is \001 followed by a literal 2. The dword 0000002a arrives as the four
// little-endian bytes 2a 00 00 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryValue,
    testing::Values(
        ValueCase{"PlainString", win32, key32 + R"("InstallDir"="C:\\Games\\Velmora")" "\n",
                  "InstallDir", "C:\\Games\\Velmora\0"s},
        ValueCase{"Win64PrefixReadsWow6432Node", win64,
                  key64 + R"("InstallDir"="C:\\Games")" "\n", "InstallDir", "C:\\Games\0"s},
        ValueCase{"Win64PrefixIgnoresThe64BitView", win64,
                  key32 + R"("InstallDir"="C:\\Games")" "\n", "InstallDir", std::nullopt},
        ValueCase{"Win32PrefixHasNoRedirection", win32,
                  key64 + R"("InstallDir"="C:\\Games")" "\n", "InstallDir", std::nullopt},
        ValueCase{"NoArchLineReadsAsWin32", "", key32 + R"("InstallDir"="D:\\")" "\n",
                  "InstallDir", "D:\\\0"s},
        ValueCase{"ExpandStringKeptLiterally", win32,
                  key32 + R"("InstallDir"=str(2):"%ProgramFiles%\\Velmora")" "\n", "InstallDir",
                  "%ProgramFiles%\\Velmora\0"s},
        ValueCase{"BackslashAndQuoteEscapes", win32, key32 + R"("InstallDir"="a\\b\"c")" "\n",
                  "InstallDir", "a\\b\"c\0"s},
        ValueCase{"PaddedHexEscapeBeforeAHexDigit", win32,
                  key32 + R"("InstallDir"="\x00e91\xe9z")" "\n", "InstallDir",
                  "\xC3\xA9" "1\xC3\xA9z\0"s},
        ValueCase{"JapaneseName", win32, key32 + R"("InstallDir"="C:\\\x30b2\x30fc\x30e0")" "\n",
                  "InstallDir", "C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\0"s},
        ValueCase{"SurrogatePairCombines", win32, key32 + R"("InstallDir"="\xd83d\xde00!")" "\n",
                  "InstallDir", "\xF0\x9F\x98\x80!\0"s},
        ValueCase{"UnpairedSurrogateBecomesReplacement", win32,
                  key32 + R"("InstallDir"="\xd83dA")" "\n", "InstallDir", "\xEF\xBF\xBD" "A\0"s},
        ValueCase{"OctalAndControlEscapes", win32,
                  key32 + R"("InstallDir"="x\1y\0012\tz\n\0")" "\n", "InstallDir",
                  "x\x01y\x01" "2\tz\n\0\0"s},
        ValueCase{"NamesMatchWithoutCase", win32,
                  R"([software\\QUARVANE\\velmora\\1.00.000] 1)" "\n" R"("INSTALLDIR"="C:\\")" "\n",
                  "installDir", "C:\\\0"s},
        ValueCase{"Utf16WithoutNulDeliveredWithoutNul", win32,
                  key32 + R"("InstallDir"=hex(1):43,00,3a,00)" "\n", "InstallDir", "C:"s},
        ValueCase{"Utf16WithNulKeepsIt", win32,
                  key32 + R"("InstallDir"=hex(2):43,00,00,00)" "\n", "InstallDir", "C\0"s},
        ValueCase{"OddTrailingByteOfUtf16Dropped", win32,
                  key32 + R"("InstallDir"=hex(1):43,00,3a)" "\n", "InstallDir", "C"s},
        ValueCase{"ContinuedHexLines", win32,
                  key32 + "\"InstallDir\"=hex(1):43,00,3a,00,\\\n  5c,00,\\\n  47,00\n"
                          "\"Next\"=\"n\"\n",
                  "InstallDir", "C:\\G"s},
        ValueCase{"Dword", win32, key32 + "\"Version\"=dword:0000002a\n", "Version",
                  "\x2a\0\0\0"s},
        ValueCase{"Binary", win32, key32 + "\"Blob\"=hex:01,ff\n", "Blob", "\x01\xff"s},
        ValueCase{"EmptyBinary", win32, key32 + "\"Blob\"=hex:\n", "Blob", ""s},
        // A narrow read converts a multi-string whole; its first string comes first.
        ValueCase{"MultiStringConvertedWhole", win32,
                  key32 + R"("List"=str(7):"C:\\\x30b2\0b\0")" "\n", "List",
                  "C:\\\xE3\x82\xB2\0b\0\0"s},
        ValueCase{"MultiStringAsHexConvertedWhole", win32,
                  key32 + "\"List\"=hex(7):43,00,3a,00,00,00,62,00,00,00,00,00\n", "List",
                  "C:\0b\0\0"s},
        ValueCase{"OtherTypeAsStringTextKeepsItsUtf16", win32,
                  key32 + R"("Odd"=str(4):"AB")" "\n", "Odd", "A\0B\0\0\0"s},
        ValueCase{"OtherHexTypeKeepsItsBytes", win32, key32 + "\"Odd\"=hex(b):41,00,42\n", "Odd",
                  "A\0B"s},
        ValueCase{"DefaultValue", win32, key32 + R"(@="dflt")" "\n" R"("Other"="x")" "\n", "",
                  "dflt\0"s},
        ValueCase{"UnclosedKeyLineEndsTheKeyBefore", win32,
                  key32 + R"([Software\\Quarvane\\Velmora\\1.00.000)" "\n"
                          R"("InstallDir"="C:\\")" "\n",
                  "InstallDir", std::nullopt},
        ValueCase{"KeyWithLongerNameIsAnotherKey", win32,
                  R"([Software\\Quarvane\\Velmora\\1.00.0001] 1)" "\n"
                  R"("InstallDir"="wrong")" "\n",
                  "InstallDir", std::nullopt},
        ValueCase{"SubkeyIsAnotherKey", win32,
                  key32 + R"("Other"="x")" "\n\n"
                          R"([Software\\Quarvane\\Velmora\\1.00.000\\Patch] 1)" "\n"
                          R"("InstallDir"="wrong")" "\n",
                  "InstallDir", std::nullopt},
        ValueCase{"NeighbourKeysAround", win32,
                  R"([Software\\Quarvane\\Velmora\\1.00.00] 1)" "\n" R"("InstallDir"="a")" "\n\n" +
                      key32 + R"("InstallDir"="b")" "\n\n"
                      R"([Software\\Quarvane\\Velmora\\1.00.0001] 1)" "\n"
                      R"("InstallDir"="c")" "\n",
                  "InstallDir", "b\0"s},
        ValueCase{"ValueOfAnotherName", win32, key32 + R"("InstallDirX"="x")" "\n", "InstallDir",
                  std::nullopt},
        ValueCase{"CrLfLines", win32,
                  "[Software\\\\Quarvane\\\\Velmora\\\\1.00.000] 1\r\n"
                  "\"InstallDir\"=\"C:\\\\\"\r\n",
                  "InstallDir", "C:\\\0"s},
        ValueCase{"EmptyFileBody", win32, "", "InstallDir", std::nullopt}),
    [](const testing::TestParamInfo<ValueCase>& param) { return param.param.label; });

// Each line below must give no value when it stands alone. It also must not upset the parse of the
// lines around it. For example, dword:123456789 has nine hex digits, one more than fits in 32
// bits, and the 234 in hex:1,234 has three digits where a byte allows at most two.
TEST(RegistryLines, MalformedLinesAreSkipped) {
    const char* const malformed[] = {
        "\"InstallDir\"=\"unterminated",
        "\"InstallDir\"=\"ends in an escape\\",
        "\"InstallDir",
        "\"InstallDir\"",
        "\"InstallDir\"\"x\"",
        "\"InstallDir\"=",
        "\"InstallDir\"=wat",
        "\"InstallDir\"=dword:",
        "\"InstallDir\"=dword:xyz",
        "\"InstallDir\"=dword:123456789",
        "\"InstallDir\"=hex:1,234",
        "\"InstallDir\"=hex:0g",
        "\"InstallDir\"=hex(1:41,00",
        "\"InstallDir\"=hex():41,00",
        "\"InstallDir\"=str(2):dword:00000001",
        "\"InstallDir\"=str(2:\"x\"",
        "\"InstallDir\"=str(2)\"x\"",
        "=\"loose\"",
        "\\",
        "garbage",
    };
    // A well-formed value that must still be found when it comes right after a malformed line.
    const std::string good = R"("InstallDir"="C:\\ok")" "\n";
    for (const char* line : malformed) {
        const std::string alone = registryFile(win32, key32 + line + "\n");
        EXPECT_EQ(find32BitRegistryValue(alone, gameKey, "InstallDir"), std::nullopt) << line;
        // Repeats the malformed line at the very end, with no newline after it. This checks that a
        // bad final line leaves the earlier good value standing.
        const std::string around = registryFile(win32, key32 + line + "\n" + good + line);
        EXPECT_EQ(find32BitRegistryValue(around, gameKey, "InstallDir"), "C:\\ok\0"s) << line;
    }
}

TEST(RegistryKeys, EscapedKeyNamesCompareUnescaped) {
    const std::string text = registryFile(
        win32, R"([Software\\Sub\]Key\x65e5\x672c] 1)" "\n" R"("v"=dword:00000001)" "\n");
    // findRegistryValue uses the plain view, so no Wow6432Node step is added. The \] escape and
    // the UTF-16 \x escapes in the section name are unescaped before it is compared, without case,
    // with the query key.
    EXPECT_EQ(findRegistryValue(text, "software\\sub]key\xE6\x97\xA5\xE6\x9C\xAC", "V"),
              "\x01\0\0\0"s);
}

// On win64 only, Wow6432Node goes in after a first component equal to Software, compared without
// case. Leading and trailing backslashes are trimmed first. A path that already names Wow6432Node
// is left alone. So are other hives and names such as SoftwareX. win32 and unknown prefixes return
// the key unchanged.
TEST(RegistryKeys, ThirtyTwoBitViewRedirectsOnlySoftwareOfWin64) {
    struct Case {
        PrefixArch arch;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {PrefixArch::win64, R"(Software\Quarvane)", R"(Software\Wow6432Node\Quarvane)"},
        {PrefixArch::win64, R"(\SOFTWARE\Quarvane\)", R"(SOFTWARE\Wow6432Node\Quarvane)"},
        {PrefixArch::win64, R"(Software\WOW6432NODE\Quarvane)", R"(Software\WOW6432NODE\Quarvane)"},
        {PrefixArch::win64, R"(Software)", R"(Software\Wow6432Node)"},
        {PrefixArch::win64, R"(System\Setup)", R"(System\Setup)"},
        {PrefixArch::win64, R"(SoftwareX\Quarvane)", R"(SoftwareX\Quarvane)"},
        {PrefixArch::win32, R"(Software\Quarvane)", R"(Software\Quarvane)"},
        {PrefixArch::unknown, R"(Software\Quarvane)", R"(Software\Quarvane)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyPathFor32BitView(c.arch, c.key), c.expected) << c.key;
    }
}

TEST(RegistryKeys, ArchComesFromTheHeaderOnly) {
    EXPECT_EQ(registryArch(registryFile(win64, "")), PrefixArch::win64);
    EXPECT_EQ(registryArch(registryFile(win32, "")), PrefixArch::win32);
    // An arch line that comes after a section is not part of the header. It is ignored, which
    // leaves the arch unknown.
    EXPECT_EQ(registryArch(registryFile("", "[Software] 1\n#arch=win64\n")), PrefixArch::unknown);
}

// Runs every prefix length from 0 up to the whole text. This cuts the text inside escapes,
// surrogate pairs, continued hex lines and the dword. The results are thrown away: only the bounds
// of each read are under test.
TEST(RegistryKeys, TruncatedTextNeverReadsPastItsEnd) {
    const std::string full = registryFile(
        win32, key32 + R"("InstallDir"="\x00e91\xd83d\xde00\012\\")" "\n"
                       "\"Blob\"=hex(1):43,00,\\\n  3a,00\n\"D\"=dword:1\n@=str(2):\"x\"\n");
    // Each prefix gets a buffer of its exact size, so that a read past it is one that the
    // sanitizers see.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const auto copy = std::make_unique<char[]>(length);
        std::copy_n(full.data(), length, copy.get());
        for (const char* name : {"InstallDir", "Blob", "D", ""}) {
            (void)find32BitRegistryValue(std::string_view(copy.get(), length), gameKey, name);
        }
    }
    // Traces the full line: \x00e9 then 1, a surrogate pair joined into one four-byte character,
    // octal \012 (which is 10, a newline), an escaped backslash, and the closing nul.
    EXPECT_EQ(find32BitRegistryValue(full, gameKey, "InstallDir"),
              "\xC3\xA9" "1\xF0\x9F\x98\x80\n\\\0"s);
}

// (RegistryValue alone names this file's parameterised test.)
using Value = velmora::wine::RegistryValue;

// An excerpt of a system.reg that Wine 8.0 wrote itself, after `wine reg add` stored the game's
// values in both views (see data/README).
class RealWineFile : public testing::Test {
protected:
    // Reads the file once for the whole suite. If it cannot be opened, text_ stays empty, and the
    // ASSERT_FALSE in the test reports this rather than letting every case fail.
    static void SetUpTestSuite() {
        std::ifstream in(VELMORA_WINE_TEST_DATA "/wine8-system.reg", std::ios::binary);
        text_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Static and inline, so every test in the suite shares the one copy filled by SetUpTestSuite.
    static inline std::string text_;
};

TEST_F(RealWineFile, DeliversEachTypeAsANarrowReadWould) {
    ASSERT_FALSE(text_.empty());
    // The 32-bit lookups below go through Wow6432Node only because this header says win64.
    EXPECT_EQ(registryArch(text_), PrefixArch::win64);
    struct Case {
        const char* key;
        const char* name;
        bool view32;
        std::uint32_t type;
        std::string data;
    };
    const std::string ge = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
    // view32 chooses between find32BitValue and findValue. The lowercase installdir in the plain
    // view reaches a different value from the 32-bit view's InstallDir. This shows that the views
    // are kept apart and that names match without case.
    const Case cases[] = {
        {gameKey, "InstallDir", true, 1, "C:\\" + ge + "\\Velmora \"x\"\0"s},
        {gameKey, "installdir", false, 1, "D:\\Wrong64\0"s},
        {gameKey, "Exp", true, 2, "%ProgramFiles%\\x\0"s},
        {gameKey, "Multi", true, 7, "C:\\" + ge + "\0second\0\0"s},
        {gameKey, "Version", true, 4, "\x2a\0\0\0"s},
        {"Software\\Quarvane\\\xE3\x83\xB4\xE3\x82\xA7\xE3\x83\xAB\xE3\x83\xA2\xE3\x83\xA9", "Bin",
         true, 3, "\x01\x02\xff"s},
        {"System\\CurrentControlSet\\Enum\\ROOT\\WINE\\WINEBUS", "HardwareId", false, 7,
         "root\\winebus\0\0C:\\windows\\inf"s},
        {"Software\\Classes\\CLSID\\{05EC7C2B-F1E6-4961-AD46-E1CC810A87D2}\\ChannelMasks", "2",
         false, 3, "\x00\x7c"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        const std::optional<Value> value =
            c.view32 ? find32BitValue(text_, c.key, c.name) : findValue(text_, c.key, c.name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
    EXPECT_EQ(find32BitValue(text_, gameKey, "Missing"), std::nullopt);
    // The value exists only in the 32-bit view, so a lookup in the plain view must miss it.
    EXPECT_EQ(findValue(text_, gameKey, "Later"), std::nullopt) << "32-bit view only";
}

// Export files name the full hive in every section. Values are found only under the exact key, not
// under its parent or its subkey. A section opened with [- is a deletion, and its values are not
// delivered. A key without the hive does not match.
TEST(ExportedRegistry, ReadsTheValueUnderTheFullKeyName) {
    const std::u16string file =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora]\r\n"
        u"\"InstallDir\"=\"wrong: the parent key\"\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
        u"\"Exp\"=hex(2):25,00,50,00,25,00,00,00\r\n"
        u"\"InstallDir\"=\"C:\\\\\u30b2\u30fc\u30e0\\\\Velmora \\\"x\\\"\"\r\n"
        u"\"Multi\"=hex(7):43,00,3a,00,5c,00,b2,30,00,00,73,00,65,00,63,00,6f,\\\r\n"
        u"  00,6e,00,64,00,00,00,00,00\r\n"
        u"\"Version\"=dword:0000002a\r\n"
        u"@=\"default\"\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000\\Sub]\r\n"
        u"\"Sub\"=\"x\"\r\n\r\n"
        u"[-HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
        u"\"Deleted\"=\"x\"\r\n";
    // The export arrives as UTF-16 bytes behind a byte-order mark. exportFileText turns it into
    // UTF-8 text, so findExportedValue works on narrow text only.
    const std::optional<std::string> text = exportFileText(winetest::utf16File(file));
    ASSERT_TRUE(text.has_value());
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000";
    struct Case {
        std::string key;
        const char* name;
        std::optional<Value> expected;
    };
    // The second case shows that a trailing backslash and any mix of case in the key or value name
    // still match. The hex(2) and hex(7) bytes are little-endian UTF-16 pairs. For example, b2,30
    // becomes the three UTF-8 bytes of U+30B2.
    const Case cases[] = {
        {key, "InstallDir",
         Value{1, "C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\Velmora \"x\"\0"s}},
        {"hkey_local_machine\\software\\QUARVANE\\velmora\\1.00.000\\", "INSTALLDIR",
         Value{1, "C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\Velmora \"x\"\0"s}},
        {key, "Exp", Value{2, "%P%\0"s}},
        {key, "Multi", Value{7, "C:\\\xE3\x82\xB2\0second\0\0"s}},
        {key, "Version", Value{4, "\x2a\0\0\0"s}},
        {key, "", Value{1, "default\0"s}},
        {key, "Sub", std::nullopt},
        {key, "Deleted", std::nullopt},
        {key + "\\Sub", "Sub", Value{1, "x\0"s}},
        {"Software\\Quarvane\\Velmora\\1.00.000", "InstallDir", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.name);
        EXPECT_EQ(findExportedValue(*text, c.key, c.name), c.expected);
    }
}

// After an FF FE mark, the rest is decoded as UTF-16LE. An odd number of bytes, such as the three
// in A\0B, gives no text. This is unlike a registry hex(1) value, which only drops its odd last
// byte. Text without the mark, including empty text, is returned unchanged.
TEST(ExportedRegistry, FileTextIsUtf16AfterItsMarkElseAsItIs) {
    EXPECT_EQ(exportFileText("\xFF\xFE" "A\0\xB2\x30"s), "A\xE3\x82\xB2");
    EXPECT_EQ(exportFileText("\xFF\xFE" "A\0B"s), std::nullopt);
    EXPECT_EQ(exportFileText("REGEDIT4\r\n"), "REGEDIT4\r\n");
    EXPECT_EQ(exportFileText(""), "");
}

}  // namespace
}  // namespace velmora::wine
