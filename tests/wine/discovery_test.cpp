// Finding the game's prefix in a home folder laid out as Steam (two libraries, native and
// Flatpak), Lutris, Bottles and Heroic lay theirs out, built here in a scratch folder.
#include "platform/wine/PrefixDiscovery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "WineTestSupport.h"

namespace velmora {
namespace {

using winetest::fs::path;
namespace fs = std::filesystem;

constexpr const char* gameKey = "Software\\Quarvane\\Velmora\\1.00.000";

void writeFile(const path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A prefix as Wine lays it out, with the game registered by its 32-bit installer at
// `installDir`, or without the game when that is empty.
void makePrefix(const path& prefix, const std::string& installDir, bool win64 = true) {
    std::string text = std::string("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=") +
                       (win64 ? "win64" : "win32") + "\n\n[Software\\\\Wine] 1\n\"Version\"=\"win10\"\n\n";
    if (!installDir.empty()) {
        std::string escaped;
        for (const char c : installDir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += std::string(win64 ? "[Software\\\\Wow6432Node\\\\" : "[Software\\\\") +
                "Quarvane\\\\Velmora\\\\1.00.000] 1\n\"InstallDir\"=\"" + escaped + "\"\n";
    }
    writeFile(prefix / "system.reg", text);
    fs::create_directories(prefix / "drive_c");
}

class Discovery : public ::testing::Test {
protected:
    Discovery() : scratch_("discovery"), root_(scratch_.path()), home_(root_ / "home") {
        const path steam = home_ / ".local/share/Steam";
        const path disk = root_ / "disk/SteamLibrary";
        const path flatpak = home_ / ".var/app/com.valvesoftware.Steam";
        // Native Steam: two libraries, the game's prefix in the second; another game's in
        // the first. ~/.steam/steam is Steam's link to its folder.
        writeFile(steam / "steamapps/libraryfolders.vdf",
                  "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                      "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"220\"\t\t\"1\"\n\t\t}\n\t}\n"
                      "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + disk.string() + "\"\n\t}\n}\n");
        makePrefix(steam / "steamapps/compatdata/220/pfx", "");
        makePrefix(disk / "steamapps/compatdata/4711/pfx", "C:\\Games\\Velmora");
        fs::create_directories(home_ / ".steam");
        fs::create_directory_symlink("../.local/share/Steam", home_ / ".steam/steam");
        // Flatpak Steam, in the older layout of libraryfolders.vdf, naming its own folder as
        // the sandbox sees it.
        writeFile(flatpak / ".local/share/Steam/steamapps/libraryfolders.vdf",
                  "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n\t\"1\"\t\t\"" +
                      (home_ / "SteamLibrary").string() + "\"\n}\n");
        makePrefix(flatpak / "SteamLibrary/steamapps/compatdata/4712/pfx", "D:\\Velmora");
        // Lutris: a game's configuration naming a prefix anywhere, another in the newer
        // folder naming one under ~/Games, and its default folder.
        writeFile(home_ / ".config/lutris/games/velmora-1700000000.yml",
                  "game:\n  arch: win32\n  exe: " + (root_ / "lutris/velmora/drive_c/Velmora/v.exe").string() +
                      "\n  prefix: '" + (root_ / "lutris/velmora").string() + "'\nname: Velmora\nrunner: wine\n");
        writeFile(home_ / ".local/share/lutris/games/other-1700000001.yml",
                  "game:\n  prefix: ~/Games/other\nwine:\n  version: lutris-7.2\n");
        makePrefix(root_ / "lutris/velmora", "C:\\Velmora", false);
        makePrefix(home_ / "Games/other", "");
        makePrefix(home_ / "Games/velmora", "C:\\Program Files (x86)\\Velmora");
        // Bottles, native with a custom folder of bottles besides its own, and Flatpak.
        makePrefix(home_ / ".local/share/bottles/bottles/Velmora", "C:\\Velmora");
        writeFile(home_ / ".local/share/bottles/bottles/Velmora/bottle.yml", "Name: Velmora\n");
        writeFile(home_ / ".local/share/bottles/data.yml",
                  "custom_bottles_path: " + (root_ / "bottles").string() + "\nfunding_dialog_dismissed: true\n");
        makePrefix(root_ / "bottles/Custom", "");
        makePrefix(home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat", "C:\\Velmora");
        // Key names are compared without regard to case, in the file as in Wine.
        const path flat = home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat/system.reg";
        std::ifstream in(flat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text.replace(text.find("Quarvane\\\\Velmora"), 17, "QUARVANE\\\\velmora");
        writeFile(flat, text);
        // Heroic: a game run with Proton (the prefix is its folder's pfx), and its default
        // folder of prefixes.
        writeFile(home_ / ".config/heroic/GamesConfig/Quail.json",
                  "{\n  \"Quail\": {\n    \"autoInstallDxvk\": true,\n    \"winePrefix\": \"" +
                      (root_ / "heroic/Velmora").string() +
                      "\",\n    \"wineVersion\": {\n      \"type\": \"proton\"\n    }\n  },\n"
                      "  \"version\": \"v0\",\n  \"explicit\": true\n}\n");
        makePrefix(root_ / "heroic/Velmora/pfx", "C:\\Velmora");
        makePrefix(home_ / "Games/Heroic/Prefixes/default/Velmora", "C:\\Velmora");
        // Plain Wine's.
        makePrefix(home_ / ".wine", "");
    }

    wine::LauncherHome launcherHome() const {
        return {home_.string(), (home_ / ".local/share").string(), (home_ / ".config").string()};
    }

    winetest::ScratchDir scratch_;
    path root_;
    path home_;
};

TEST_F(Discovery, EveryLaunchersPrefixOnceInTheOrderSearched) {
    std::vector<std::string> traced;
    const std::vector<wine::PrefixPlace> places =
        wine::launcherPrefixes(launcherHome(), [&](std::string_view line) { traced.emplace_back(line); });
    const std::string steam = (home_ / ".local/share/Steam").string();
    const std::string disk = (root_ / "disk/SteamLibrary").string();
    const std::string flatpak = (home_ / ".var/app/com.valvesoftware.Steam/SteamLibrary").string();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {steam + "/steamapps/compatdata/220/pfx", "Steam library " + steam + ", app 220"},
        {disk + "/steamapps/compatdata/4711/pfx", "Steam library " + disk + ", app 4711"},
        {flatpak + "/steamapps/compatdata/4712/pfx", "Flatpak Steam library " + flatpak + ", app 4712"},
        {(root_ / "lutris/velmora").string(), "Lutris (velmora-1700000000.yml)"},
        {(home_ / "Games/other").string(), "Lutris (other-1700000001.yml)"},
        {(home_ / "Games/velmora").string(), "Lutris, by default"},
        {(home_ / ".local/share/bottles/bottles/Velmora").string(), "Bottles, bottle Velmora"},
        {(root_ / "bottles/Custom").string(), "Bottles, bottle Custom"},
        {(home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat").string(),
         "Flatpak Bottles, bottle Flat"},
        {(root_ / "heroic/Velmora/pfx").string(), "Heroic (Quail.json)"},
        {(home_ / "Games/Heroic/Prefixes/default/Velmora").string(), "Heroic, by default"},
        {(home_ / ".wine").string(), "Wine's default"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    for (const wine::PrefixPlace& place : places) got.emplace_back(place.prefixDir, place.keeper);
    EXPECT_EQ(got, expected);
    // Every place is in the trace, there or not.
    const auto traces = [&](const std::string& text) {
        return std::any_of(traced.begin(), traced.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    for (const std::string& text :
         {"searched " + disk + "/steamapps/compatdata (Steam library " + disk + "): 1 prefix",
          "no " + (home_ / "snap/steam/common/.local/share/Steam").string() + " (Snap Steam)",
          "searched " + (home_ / ".config/lutris/games").string() + " (Lutris): 1 file naming 1 prefix",
          "no " + (home_ / ".var/app/net.lutris.Lutris/data/lutris/games").string() + " (Lutris)",
          "no " + (home_ / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig").string(),
          "searched " + (home_ / ".wine").string()})
        EXPECT_TRUE(traces(text)) << text;
}

TEST_F(Discovery, ThePrefixesThatHoldTheGamesKeyWithTheirInstallDirectories) {
    std::vector<std::string> traced;
    const auto trace = [&](std::string_view line) { traced.emplace_back(line); };
    // One that another user owns is left alone, as Wine leaves it.
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((home_ / "Games/velmora").c_str(), 4242, 4242), 0);
    }
    const std::vector<wine::FoundPrefix> found = wine::prefixesHoldingKey(
        wine::launcherPrefixes(launcherHome(), trace), gameKey, "InstallDir", trace);
    std::vector<std::pair<std::string, std::string>> got;
    for (const wine::FoundPrefix& prefix : found)
        got.emplace_back(prefix.place.keeper, prefix.installDir.value_or("(none)"));
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Steam library " + (root_ / "disk/SteamLibrary").string() + ", app 4711", "C:\\Games\\Velmora"},
        {"Flatpak Steam library " + (home_ / ".var/app/com.valvesoftware.Steam/SteamLibrary").string() +
             ", app 4712",
         "D:\\Velmora"},
        {"Lutris (velmora-1700000000.yml)", "C:\\Velmora"},
        {"Lutris, by default", "C:\\Program Files (x86)\\Velmora"},
        {"Bottles, bottle Velmora", "C:\\Velmora"},
        {"Flatpak Bottles, bottle Flat", "C:\\Velmora"},
        {"Heroic (Quail.json)", "C:\\Velmora"},
        {"Heroic, by default", "C:\\Velmora"},
    };
    if (root) expected.erase(expected.begin() + 3);
    EXPECT_EQ(got, expected);
    const std::string wine = (home_ / ".wine").string();
    EXPECT_NE(std::find(traced.begin(), traced.end(),
                        wine + " (Wine's default): no key HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000"),
              traced.end());
    if (root) {
        EXPECT_NE(std::find(traced.begin(), traced.end(),
                            (home_ / "Games/velmora").string() +
                                " (Lutris, by default): belongs to uid 4242, not to you; left alone"),
                  traced.end());
    }
}

// Launchers' files that are damaged, hostile or missing leave the search as it was otherwise.
TEST_F(Discovery, UnreadableLauncherFilesAreSkipped) {
    writeFile(home_ / ".local/share/Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" {");
    writeFile(home_ / ".config/lutris/games/velmora-1700000000.yml", "game: [unclosed\n");
    fs::remove(home_ / ".config/heroic/GamesConfig/Quail.json");
    ASSERT_EQ(::mkfifo((home_ / ".config/heroic/GamesConfig/Quail.json").c_str(), 0600), 0);
    writeFile(home_ / ".local/share/bottles/data.yml", std::string(2 << 20, '#'));
    std::vector<std::string> keepers;
    for (const wine::PrefixPlace& place : wine::launcherPrefixes(launcherHome(), {}))
        keepers.push_back(place.keeper);
    for (const char* gone : {"app 4711", "Lutris (velmora", "Heroic (Quail.json)", "bottle Custom"})
        EXPECT_TRUE(std::none_of(keepers.begin(), keepers.end(),
                                 [&](const std::string& keeper) { return keeper.find(gone) != std::string::npos; }))
            << gone;
    for (const char* kept : {"app 220", "app 4712", "Lutris, by default", "Bottles, bottle Velmora",
                             "Heroic, by default", "Wine's default"})
        EXPECT_TRUE(std::any_of(keepers.begin(), keepers.end(),
                                [&](const std::string& keeper) { return keeper.find(kept) != std::string::npos; }))
            << kept;
}

// A folder named as a prefix stands for the prefix Wine would use there: Proton's
// compatdata/<appid> for its pfx.
TEST(PrefixFolder, AFolderWithoutRegistryStandsForItsPfx) {
    const winetest::ScratchDir scratch("prefix-folder");
    const path root = scratch.path();
    struct Case {
        const char* what;
        std::vector<std::string> files;  // under the folder; a name ending in '/' is a folder
        bool pfx;                        // the prefix is the folder's pfx, not the folder
    };
    const Case cases[] = {
        {"a prefix", {"system.reg"}, false},
        {"Proton's compatdata folder", {"pfx/system.reg"}, true},
        // The run then says what the pfx lacks, not what its parent does.
        {"a pfx without its registry yet", {"pfx/"}, true},
        {"a prefix that holds a pfx folder too", {"system.reg", "pfx/system.reg"}, false},
        {"a pfx that is a file", {"pfx"}, false},
        {"an empty folder", {}, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const path folder = root / std::to_string(++number);
        fs::create_directories(folder);
        for (const std::string& file : c.files) {
            if (file.back() == '/') fs::create_directories(folder / file);
            else writeFile(folder / file, "");
        }
        EXPECT_EQ(wine::prefixFolderOf(folder.string()), c.pfx ? (folder / "pfx").string() : folder.string());
    }
    const std::string missing = (root / "missing").string();
    EXPECT_EQ(wine::prefixFolderOf(missing), missing);
}

}  // namespace
}  // namespace velmora
