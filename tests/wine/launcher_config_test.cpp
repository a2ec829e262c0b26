// The launchers' YAML and JSON files as the search reads them: the scalars at given places,
// and texts it refuses, the deeply nested among them.
#include "platform/wine/LauncherConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Found = std::vector<std::vector<std::string>>;

TEST(LauncherConfig, TheScalarsAtEachPlace) {
    const std::vector<wine::ConfigPath> lutris = {{"game", "prefix"}, {"game", "exe"}};
    const std::vector<wine::ConfigPath> heroic = {{"*", "winePrefix"}};
    struct Case {
        const char* what;
        std::string text;
        const std::vector<wine::ConfigPath>& paths;
        Found found;
    };
    const Case cases[] = {
        {"Lutris's game, with other sections beside it",
         "game:\n  arch: win64\n  exe: /g/drive_c/V/v.exe\n  prefix: '/g'\nname: V\n"
         "system:\n  prefix: /not/this\nwine:\n  version: lutris-7.2\n",
         lutris, {{"/g"}, {"/g/drive_c/V/v.exe"}}},
        {"a key given twice: both, in order", "game:\n  prefix: /a\n  prefix: /b\n", lutris,
         {{"/a", "/b"}, {}}},
        {"nulls are no scalars, quoted ones are", "game:\n  prefix: ~\n  exe: \"null\"\n", lutris,
         {{}, {"null"}}},
        {"an empty value", "game:\n  prefix:\n  exe: ''\n", lutris, {{}, {""}}},
        {"an alias stands for no scalar here",
         "base: &p /shared\ngame:\n  prefix: *p\n  exe: /e\n", lutris, {{}, {"/e"}}},
        {"a sequence on the way is off the path", "game:\n  - prefix: /a\n", lutris, {{}, {}}},
        {"a collection as key is none of the keys",
         "? [game]\n: {prefix: /a}\ngame: {prefix: /b}\n", lutris, {{"/b"}, {}}},
        {"Heroic's games, each under its own key, in JSON",
         "{\n  \"Quail\": {\"winePrefix\": \"/q\", \"wineVersion\": {\"type\": \"proton\"}},\n"
         "  \"Rook\": {\"winePrefix\": null},\n  \"Swan\": {\"winePrefix\": \"~/s\"},\n"
         "  \"version\": \"v0\"\n}\n",
         heroic, {{"/q", "~/s"}}},
        {"several documents", "game: {prefix: /a}\n---\ngame: {prefix: /b}\n", lutris,
         {{"/a", "/b"}, {}}},
        {"empty", "", lutris, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Found> found = wine::configScalars(c.text, c.paths);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.found);
    }
    for (const char* broken : {"game: [unclosed\n", "{\"a\": 1,", "game:\n\tprefix: /tab\n", "game: \xc3\x28\n"}) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(wine::configScalars(broken, lutris).has_value());
    }
}

// The depth is capped at 64, so that a hostile file stops the reading there, in every way
// YAML and JSON can nest; what lies within the cap is still found.
TEST(LauncherConfig, NestingStopsAtItsLimit) {
    const int cap = 64;
    // `depth` mappings, the innermost holding the value at keys k/k/.../k.
    const std::function<std::string(int)> flowMappings = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "{\"k\": ";
        text += "\"found\"";
        for (int i = 0; i < depth; ++i) text += "}";
        return text;
    };
    const std::function<std::string(int)> blockMappings = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += std::string(std::size_t(i), ' ') + "k:\n";
        text.back() = ' ';
        return text + "found\n";
    };
    for (const auto& nested : {flowMappings, blockMappings}) {
        std::vector<wine::ConfigPath> atCap{wine::ConfigPath(std::size_t(cap), "k")};
        const std::optional<Found> found = wine::configScalars(nested(cap), atCap);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, Found{{"found"}});
        EXPECT_FALSE(wine::configScalars(nested(cap + 1), atCap).has_value());
    }
    // 100 KB of nothing but nesting, of each kind: refused, as a text that does not read to
    // its end is (how long this takes is measured in bench/search.sh, not here).
    const std::size_t size = 100 * 1024;
    const std::vector<wine::ConfigPath> any = {{"*"}};
    const std::string hostile[] = {
        std::string(size / 2, '[') + std::string(size / 2, ']'),
        flowMappings(int(size / 7)),
        [&] {
            std::string text;
            while (text.size() < size) text += "- ";
            return text + "x\n";
        }(),
        [&] {
            std::string text;
            for (std::size_t i = 0; i < size / 4; ++i) text += "[\n";
            for (std::size_t i = 0; i < size / 4; ++i) text += "]\n";
            return text;
        }(),
    };
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text.substr(0, 12));
        EXPECT_FALSE(wine::configScalars(text, any).has_value());
    }
    // At the cap and no deeper, over and over: read to the end.
    std::string wide = "[";
    while (wide.size() < size) wide += std::string(std::size_t(cap - 1), '[') + std::string(std::size_t(cap - 1), ']') + ",";
    wide += "[]]";
    EXPECT_TRUE(wine::configScalars(wide, any).has_value());
}

}  // namespace
}  // namespace velmora
