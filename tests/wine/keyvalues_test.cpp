// Steam's libraryfolders.vdf as Steam has written it over the years, and text that is not one.
#include "platform/wine/ValveKeyValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(SteamLibraryFolders, BothLayoutsAndTheFormsOfTheText) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"the current layout",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/deck/.local/share/Steam\"\n"
         "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"404262992\"\n\t\t}\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/run/media/mmcblk0p1\"\n\t}\n}\n",
         {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
        {"the older layout: numbered strings beside other values",
         "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1650000000\"\n"
         "\t\"ContentStatsID\"\t\t\"-1\"\n\t\"1\"\t\t\"/mnt/games/SteamLibrary\"\n}\n",
         {"/mnt/games/SteamLibrary"}},
        {"escapes, bare tokens, comments, a condition, CRLF, keys in another case",
         "// Steam\r\nLibraryFolders {\r\n 0 { PATH \"C:\\\\Program Files (x86)\\\\Steam\" } [$WIN32]\r\n"
         " \"1\" { \"path\" \"/a \\\"b\\\"\\tc\\\\d\\e\" }\r\n}\r\n",
         {"C:\\Program Files (x86)\\Steam", "/a \"b\"\tc\\d\\e"}},
        {"a folder named twice, an empty path, an entry that is not numbered",
         "\"libraryfolders\" { \"0\" { \"path\" \"/x\" } \"1\" { \"path\" \"/x\" } \"2\" { \"path\" \"\" }"
         " \"contentstatsid\" { \"path\" \"/y\" } \"3\" { \"label\" \"z\" } }",
         {"/x"}},
        {"another file", "\"AppState\" { \"appid\" \"4711\" }", {}},
        {"a quote left open", "\"libraryfolders\" { \"0\" { \"path\" \"/x }", {}},
        {"a block left open", "\"libraryfolders\" { \"0\" { \"path\" \"/x\" }", {}},
        {"a brace too many", "\"libraryfolders\" { \"0\" { \"path\" \"/x\" } } }", {}},
        {"a key without its value", "\"libraryfolders\" { \"0\" }", {}},
        {"a block without its key", "{ \"0\" \"/x\" }", {}},
        // A '[' without its ']' on the line is no condition: it is read as a token.
        {"an unclosed condition, then a closed one on the next line",
         "\"libraryfolders\" { \"1\" \"/x\" [ \"v\" [ \"w\" [ \"u\"\n \"2\" \"/y\" [$B] }",
         {"/x", "/y"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wine::steamLibraryFolders(c.text), c.folders);
    }
}

TEST(KeyValues, NestingStopsAtItsLimit) {
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "k {";
        text += "v w";
        for (int i = 0; i < depth; ++i) text += "}";
        return text;
    };
    EXPECT_TRUE(wine::parseKeyValues(nested(wine::keyValuesMaxDepth)).has_value());
    EXPECT_FALSE(wine::parseKeyValues(nested(wine::keyValuesMaxDepth + 1)).has_value());
    EXPECT_FALSE(wine::parseKeyValues(std::string(100000, '{')).has_value());
}

}  // namespace
}  // namespace velmora
