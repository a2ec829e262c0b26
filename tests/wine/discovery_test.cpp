// Finding the game's prefix in a home folder laid out as Steam (libraries native, Flatpak and
// Snap), Lutris, Bottles, Heroic, winetricks and PlayOnLinux lay theirs out, built here in a
// scratch folder; and the prefixes refused on the way, named rather than passed over.
#include "platform/wine/PrefixDiscovery.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "WineTestSupport.h"

namespace velmora {
namespace {

using winetest::fs::path;
namespace fs = std::filesystem;

// The key as the game's installer names it, without hive or Wow6432Node; the ~/.wine trace below
// shows the search looking it up under Wow6432Node in a 64-bit prefix.
constexpr const char* gameKey = "Software\\Quarvane\\Velmora\\1.00.000";

// Parent folders are made first so a file can be written at any depth; binary mode keeps the text
// byte for byte.
void writeFile(const path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A prefix as Wine lays it out, with the game registered by its 32-bit installer at
// `installDir`, or without the game when that is empty.
void makePrefix(const path& prefix, const std::string& installDir, bool win64 = true) {
    // In the file, key names carry doubled backslashes, as Wine writes them: each "\\\\" here is
    // two backslashes on disk.
    std::string text = std::string("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=") +
                       (win64 ? "win64" : "win32") + "\n\n[Software\\\\Wine] 1\n\"Version\"=\"win10\"\n\n";
    if (!installDir.empty()) {
        std::string escaped;
        // The value is escaped the same way: C:\Velmora is stored as C:\\Velmora, and the search
        // is expected to undo that.
        for (const char c : installDir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        // A 32-bit installer's key goes under Wow6432Node in a 64-bit prefix, and straight under
        // Software in a 32-bit one.
        text += std::string(win64 ? "[Software\\\\Wow6432Node\\\\" : "[Software\\\\") +
                "Quarvane\\\\Velmora\\\\1.00.000] 1\n\"InstallDir\"=\"" + escaped + "\"\n";
    }
    writeFile(prefix / "system.reg", text);
    // user.reg and drive_c complete the layout the search is expected to accept as a prefix.
    writeFile(prefix / "user.reg", "WINE REGISTRY Version 2\n");
    fs::create_directories(prefix / "drive_c");
}

class Discovery : public ::testing::Test {
protected:
    // scratch_ is declared before root_ and home_, so it exists when they are built from its path;
    // the whole layout is made before every test in this fixture.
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
        // App 220's prefix lacks the game, so it is listed by launcherPrefixes but later reported
        // only for its refusal.
        makePrefix(steam / "steamapps/compatdata/220/pfx", "");
        makePrefix(disk / "steamapps/compatdata/4711/pfx", "C:\\Games\\Velmora");
        fs::create_directories(home_ / ".steam");
        // The link is relative, so it resolves inside the scratch home; the search must follow it
        // to the Steam folder it already searched and not list that folder twice.
        fs::create_directory_symlink("../.local/share/Steam", home_ / ".steam/steam");
        // Flatpak Steam, in the older layout of libraryfolders.vdf, naming its own folder as
        // the sandbox sees it.
        writeFile(flatpak / ".local/share/Steam/steamapps/libraryfolders.vdf",
                  "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n\t\"1\"\t\t\"" +
                      (home_ / "SteamLibrary").string() + "\"\n}\n");
        // The vdf names home_/SteamLibrary as the sandbox sees it; the test expects that path to
        // be found under the Flatpak app's folder, where this prefix is made.
        makePrefix(flatpak / "SteamLibrary/steamapps/compatdata/4712/pfx", "D:\\Velmora");
        // Snap Steam with its folders hidden under ~/.snap/data.
        makePrefix(home_ / ".snap/data/steam/common/.local/share/Steam/steamapps/compatdata/4713/pfx",
                   "C:\\Velmora");
        // Lutris: a game's configuration naming a prefix anywhere, another in the newer
        // folder naming one under ~/Games, and its default folder.
        writeFile(home_ / ".config/lutris/games/velmora-1700000000.yml",
                  "game:\n  arch: win32\n  exe: " + (root_ / "lutris/velmora/drive_c/Velmora/v.exe").string() +
                      "\n  prefix: '" + (root_ / "lutris/velmora").string() + "'\nname: Velmora\nrunner: wine\n");
        // A game with an exe and no prefix: Lutris finds the prefix going up from the exe.
        writeFile(home_ / ".config/lutris/games/walked-1700000002.yml",
                  "game:\n  exe: " + (root_ / "lutris/walked/drive_c/Velmora/v.exe").string() + "\n");
        // The exe in the walked game's file lies under drive_c of this prefix, so the search must
        // climb from the exe to reach it.
        makePrefix(root_ / "lutris/walked", "C:\\Velmora");
        writeFile(home_ / ".local/share/lutris/games/other-1700000001.yml",
                  "game:\n  prefix: ~/Games/other\nwine:\n  version: lutris-7.2\n");
        // A 32-bit prefix, so its key sits outside Wow6432Node and the search must still find it.
        makePrefix(root_ / "lutris/velmora", "C:\\Velmora", false);
        makePrefix(home_ / "Games/other", "");
        // ~/Games/<game> is the folder the test expects Lutris's default to name.
        makePrefix(home_ / "Games/velmora", "C:\\Program Files (x86)\\Velmora");
        // Bottles, native with a custom folder of bottles besides its own, and Flatpak.
        makePrefix(home_ / ".local/share/bottles/bottles/Velmora", "C:\\Velmora");
        // bottle.yml marks the folder as a bottle of the native Bottles folder.
        writeFile(home_ / ".local/share/bottles/bottles/Velmora/bottle.yml", "Name: Velmora\n");
        // custom_bottles_path adds root_/bottles as a second folder of bottles; its Custom bottle
        // holds no game.
        writeFile(home_ / ".local/share/bottles/data.yml",
                  "custom_bottles_path: " + (root_ / "bottles").string() + "\nfunding_dialog_dismissed: true\n");
        makePrefix(root_ / "bottles/Custom", "");
        // A bottle made in a folder of the player's choice: a placeholder where it would be.
        writeFile(home_ / ".local/share/bottles/bottles/Elsewhere/placeholder.yml",
                  "Path: " + (root_ / "elsewhere/Elsewhere").string() + "\n");
        // The placeholder in the Bottles folder points here, so this is the bottle Elsewhere.
        makePrefix(root_ / "elsewhere/Elsewhere", "C:\\Velmora");
        makePrefix(home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat", "C:\\Velmora");
        // Key names are compared without regard to case, in the file as in Wine.
        const path flat = home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat/system.reg";
        std::ifstream in(flat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The 17 characters are Quarvane, the doubled backslash and Velmora as stored in the file;
        // the replacement has the same length, so only the letters' case changes.
        text.replace(text.find("Quarvane\\\\Velmora"), 17, "QUARVANE\\\\velmora");
        writeFile(flat, text);
        // Heroic: a game run with Proton (the prefix is its folder's pfx), and its default
        // folder of prefixes.
        writeFile(home_ / ".config/heroic/GamesConfig/Quail.json",
                  "{\n  \"Quail\": {\n    \"autoInstallDxvk\": true,\n    \"winePrefix\": \"" +
                      (root_ / "heroic/Velmora").string() +
                      "\",\n    \"wineVersion\": {\n      \"type\": \"proton\"\n    }\n  },\n"
                      "  \"version\": \"v0\",\n  \"explicit\": true\n}\n");
        // The Heroic config names root_/heroic/Velmora while the prefix is made in its pfx, which
        // the test expects to be reported.
        makePrefix(root_ / "heroic/Velmora/pfx", "C:\\Velmora");
        makePrefix(home_ / "Games/Heroic/Prefixes/default/Velmora", "C:\\Velmora");
        // winetricks' and PlayOnLinux's, and plain Wine's.
        makePrefix(home_ / ".local/share/wineprefixes/velmora", "C:\\Velmora");
        makePrefix(home_ / ".PlayOnLinux/wineprefix/Velmora", "C:\\Velmora");
        // ~/.wine holds no game, so it is listed but not found by the key search.
        makePrefix(home_ / ".wine", "");
    }

    wine::LauncherHome launcherHome() const {
        // The fields go in aggregate order: home, XDG data home, XDG config home; the winetricks
        // folder, set in LauncherLayouts, is left to its default here.
        return {home_.string(), (home_ / ".local/share").string(), (home_ / ".config").string()};
    }

    winetest::ScratchDir scratch_;
    path root_;
    path home_;
};

// Checks the full list from launcherPrefixes, prefixes with or without the game, in the order each
// launcher is searched.
TEST_F(Discovery, EveryLaunchersPrefixOnceInTheOrderSearched) {
    std::vector<std::string> traced;
    const std::vector<wine::PrefixPlace> places =
        wine::launcherPrefixes(launcherHome(), [&](std::string_view line) { traced.emplace_back(line); });
    const std::string steam = (home_ / ".local/share/Steam").string();
    const std::string disk = (root_ / "disk/SteamLibrary").string();
    const std::string flatpak = (home_ / ".var/app/com.valvesoftware.Steam/SteamLibrary").string();
    const std::string snap = (home_ / ".snap/data/steam/common/.local/share/Steam").string();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {steam + "/steamapps/compatdata/220/pfx", "Steam library " + steam + ", app 220"},
        {disk + "/steamapps/compatdata/4711/pfx", "Steam library " + disk + ", app 4711"},
        {flatpak + "/steamapps/compatdata/4712/pfx", "Flatpak Steam library " + flatpak + ", app 4712"},
        {snap + "/steamapps/compatdata/4713/pfx", "Snap Steam library " + snap + ", app 4713"},
        {(root_ / "lutris/velmora").string(), "Lutris (velmora-1700000000.yml)"},
        {(root_ / "lutris/walked").string(), "Lutris (walked-1700000002.yml)"},
        {(home_ / "Games/other").string(), "Lutris (other-1700000001.yml)"},
        {(home_ / "Games/velmora").string(), "Lutris, by default"},
        {(root_ / "elsewhere/Elsewhere").string(), "Bottles, bottle Elsewhere"},
        {(home_ / ".local/share/bottles/bottles/Velmora").string(), "Bottles, bottle Velmora"},
        {(root_ / "bottles/Custom").string(), "Bottles, bottle Custom"},
        {(home_ / ".var/app/com.usebottles.bottles/data/bottles/bottles/Flat").string(),
         "Flatpak Bottles, bottle Flat"},
        {(root_ / "heroic/Velmora/pfx").string(), "Heroic (Quail.json)"},
        {(home_ / "Games/Heroic/Prefixes/default/Velmora").string(), "Heroic, by default"},
        {(home_ / ".local/share/wineprefixes/velmora").string(), "winetricks, prefix velmora"},
        {(home_ / ".PlayOnLinux/wineprefix/Velmora").string(), "PlayOnLinux, virtual drive Velmora"},
        {(home_ / ".wine").string(), "Wine's default"},
    };
    std::vector<std::pair<std::string, std::string>> got;
    // Comparing pairs checks both the order and each keeper's wording.
    for (const wine::PrefixPlace& place : places) got.emplace_back(place.prefixDir, place.keeper);
    EXPECT_EQ(got, expected);
    // Every place is in the trace, there or not, and once: ~/.steam/steam leads to the Steam
    // folder already searched, and XDG_DATA_HOME's Steam is ~/.local/share/Steam.
    EXPECT_EQ(std::set<std::string>(traced.begin(), traced.end()).size(), traced.size());
    // traces tells whether any trace line contains the given text, so each check below pins only a
    // fragment.
    const auto traces = [&](const std::string& text) {
        return std::any_of(traced.begin(), traced.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // A sample of lines: a library that was searched and its count, places that are missing such
    // as unhidden Snap Steam and Flatpak Lutris and Heroic, the count of Lutris files, and
    // ~/.wine.
    for (const std::string& text :
         {"searched " + disk + "/steamapps/compatdata (Steam library " + disk + "): 1 prefix",
          "no " + (home_ / "snap/steam/common/.local/share/Steam").string() + " (Snap Steam)",
          "searched " + (home_ / ".config/lutris/games").string() + " (Lutris): 2 files naming 2 prefixes",
          "no " + (home_ / ".var/app/net.lutris.Lutris/data/lutris/games").string() + " (Lutris)",
          "no " + (home_ / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig").string(),
          "searched " + (home_ / ".wine").string()})
        EXPECT_TRUE(traces(text)) << text;
}

// Runs the key search over the fixture's list: prefixes without the game drop out, while refused
// ones stay, named with their reason.
TEST_F(Discovery, ThePrefixesThatHoldTheGamesKeyWithTheirInstallDirectories) {
    std::vector<std::string> traced;
    const auto trace = [&](std::string_view line) { traced.emplace_back(line); };
    // One that another user owns and that holds the game is refused, as Wine refuses it, and
    // named; so is one whose system.reg is no regular file, which may hold it.
    const bool root = ::getuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((home_ / "Games/velmora").c_str(), 4242, 4242), 0);
    }
    const path fifo = home_ / ".local/share/Steam/steamapps/compatdata/220/pfx/system.reg";
    fs::remove(fifo);
    // Opening a FIFO for reading blocks until a writer opens it, so the search must refuse it from
    // its type, before any read; the trace below says it was not read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<wine::FoundPrefix> found = wine::prefixesHoldingKey(
        wine::launcherPrefixes(launcherHome(), trace), gameKey, "InstallDir", trace);
    // Seen turns each optional into a string, "(none)" or empty, so the whole list can be compared
    // at once with the defaulted ==.
    struct Seen {
        std::string keeper;
        std::string installDir;
        std::string refusal;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> got;
    for (const wine::FoundPrefix& prefix : found)
        got.push_back({prefix.place.keeper, prefix.installDir.value_or("(none)"),
                       prefix.refusal.value_or("")});
    const std::string velmora = "C:\\Velmora";
    const std::string steam = (home_ / ".local/share/Steam").string();
    std::vector<Seen> expected = {
        {"Steam library " + steam + ", app 220", "(none)",
         fifo.string() + " is a FIFO, not a registry file; nothing was done"},
        {"Steam library " + (root_ / "disk/SteamLibrary").string() + ", app 4711", "C:\\Games\\Velmora", ""},
        {"Flatpak Steam library " + (home_ / ".var/app/com.valvesoftware.Steam/SteamLibrary").string() +
             ", app 4712",
         "D:\\Velmora", ""},
        {"Snap Steam library " + (home_ / ".snap/data/steam/common/.local/share/Steam").string() + ", app 4713",
         velmora, ""},
        {"Lutris (velmora-1700000000.yml)", velmora, ""},
        {"Lutris (walked-1700000002.yml)", velmora, ""},
        {"Lutris, by default", "C:\\Program Files (x86)\\Velmora", ""},
        {"Bottles, bottle Elsewhere", velmora, ""},
        {"Bottles, bottle Velmora", velmora, ""},
        {"Flatpak Bottles, bottle Flat", velmora, ""},
        {"Heroic (Quail.json)", velmora, ""},
        {"Heroic, by default", velmora, ""},
        {"winetricks, prefix velmora", velmora, ""},
        {"PlayOnLinux, virtual drive Velmora", velmora, ""},
    };
    // Index 6 is the Lutris default entry, which as root belongs to uid 4242 and is refused.
    if (root) {
        expected[6] = {"Lutris, by default", "(none)",
                       (home_ / "Games/velmora").string() +
                           " belongs to uid 4242, not to you (uid 0); Wine refuses such a prefix, and "
                           "so does this program. Run it as the prefix's owner; nothing was done"};
    }
    EXPECT_EQ(got, expected);
    const std::string wine = (home_ / ".wine").string();
    // The ~/.wine line shows the key looked up under Wow6432Node in a win64 prefix and reported
    // missing.
    EXPECT_NE(std::find(traced.begin(), traced.end(),
                        wine + " (Wine's default): no key HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000"),
              traced.end());
    EXPECT_NE(std::find(traced.begin(), traced.end(),
                        fifo.parent_path().string() + " (Steam library " + steam +
                            ", app 220): refused, not read: " + expected[0].refusal),
              traced.end());
}

// Launchers' files that are damaged, hostile or missing leave the search as it was otherwise.
TEST_F(Discovery, UnreadableLauncherFilesAreSkipped) {
    // A truncated vdf leaves the disk library (app 4711) unknown, while the Steam folder's own
    // compatdata, app 220, is still searched.
    writeFile(home_ / ".local/share/Steam/steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" {");
    writeFile(home_ / ".config/lutris/games/velmora-1700000000.yml", "game: [unclosed\n");
    fs::remove(home_ / ".config/heroic/GamesConfig/Quail.json");
    // A FIFO in place of Quail.json must be skipped without blocking on a read.
    ASSERT_EQ(::mkfifo((home_ / ".config/heroic/GamesConfig/Quail.json").c_str(), 0600), 0);
    // 2 << 20 is 2,097,152 characters of '#', and no custom_bottles_path, so bottle Custom must
    // not be listed.
    writeFile(home_ / ".local/share/bottles/data.yml", std::string(2 << 20, '#'));
    // Nesting past the limit, before and after the game's exe: the whole file is refused.
    const path walked = home_ / ".config/lutris/games/walked-1700000002.yml";
    // 5000 open brackets go far past the limit of 64 the trace names; the exe after them must not
    // be read either.
    writeFile(walked, "deep: " + std::string(5000, '[') + std::string(5000, ']') +
                          "\ngame:\n  exe: " + (root_ / "lutris/walked/drive_c/Velmora/v.exe").string() + "\n");
    // A placeholder Bottles cannot read stands for no bottle, as in Bottles.
    writeFile(home_ / ".local/share/bottles/bottles/Elsewhere/placeholder.yml", "Path: [unclosed\n");
    std::vector<std::string> keepers;
    std::vector<std::string> traced;
    for (const wine::PrefixPlace& place :
         wine::launcherPrefixes(launcherHome(), [&](std::string_view line) { traced.emplace_back(line); }))
        keepers.push_back(place.keeper);
    EXPECT_NE(std::find(traced.begin(), traced.end(),
                        "skipped " + walked.string() +
                            ": not YAML or JSON that reads to its end, nesting at most 64 deep"),
              traced.end());
    // Each of these must be gone from every keeper, checked by substring.
    for (const char* gone : {"app 4711", "Lutris (velmora", "Lutris (walked", "Heroic (Quail.json)",
                             "bottle Custom", "bottle Elsewhere"})
        EXPECT_TRUE(std::none_of(keepers.begin(), keepers.end(),
                                 [&](const std::string& keeper) { return keeper.find(gone) != std::string::npos; }))
            << gone;
    // These places come from sources left intact and must still be listed.
    for (const char* kept : {"app 220", "app 4712", "Lutris, by default", "Bottles, bottle Velmora",
                             "Heroic, by default", "Wine's default"})
        EXPECT_TRUE(std::any_of(keepers.begin(), keepers.end(),
                                [&](const std::string& keeper) { return keeper.find(kept) != std::string::npos; }))
            << kept;
}

// Each launcher's layout on its own, in a home with nothing else: the game's prefix is found
// where that launcher keeps it; owned by another user (as `sudo lutris` or a Steam run as root
// leaves it) or with an unsafe system.reg, it is named as refused, with the reason a run given
// that prefix gives, rather than passed over.
TEST(LauncherLayouts, EachFindsItsPrefixAndNamesItWhenRefused) {
    // Where a layout's prefix should be and the keeper text expected for it.
    struct Laid {
        path prefix;
        std::string keeper;
    };
    struct Case {
        const char* what;
        // Lays the launcher's files out under `home` (and `root`, elsewhere on the machine),
        // with the game's prefix still to be made; says where it is and who keeps it.
        std::function<Laid(const path& home, const path& root)> lay;
        // Empty means no $WINE_PREFIXES folder is given to the search.
        std::string winetricksPrefixes = {};  // under root, as $WINE_PREFIXES
    };
    // Proton keeps an app's prefix in the library's compatdata/<appid>/pfx; every Steam case uses
    // app 4711.
    const auto proton = [](const path& library, const std::string& name) {
        return Laid{library / "steamapps/compatdata/4711/pfx",
                    name + " library " + library.string() + ", app 4711"};
    };
    // A vdf in the newer layout naming a single library by its path.
    const auto vdf = [](const std::string& library) {
        return "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n";
    };
    const Case cases[] = {
        {"Steam", [&](const path& home, const path&) { return proton(home / ".local/share/Steam", "Steam"); }},
        {"Steam's Debian folder",
         [&](const path& home, const path&) { return proton(home / ".steam/debian-installation", "Steam"); }},
        {"a Steam library on another disk",
         [&](const path& home, const path& root) {
             // The native Steam folder's vdf names a library at root/sd, and the game's prefix is
             // there alone.
             writeFile(home / ".local/share/Steam/steamapps/libraryfolders.vdf", vdf((root / "sd").string()));
             return proton(root / "sd", "Steam");
         }},
        {"Flatpak Steam",
         [&](const path& home, const path&) {
             return proton(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam", "Flatpak Steam");
         }},
        {"Snap Steam",
         [&](const path& home, const path&) {
             return proton(home / "snap/steam/common/.local/share/Steam", "Snap Steam");
         }},
        {"Snap Steam, its folders hidden",
         [&](const path& home, const path&) {
             return proton(home / ".snap/data/steam/common/.local/share/Steam", "Snap Steam");
         }},
        {"Lutris, a game's prefix",
         [](const path& home, const path& root) {
             // An absolute prefix outside home, named as is.
             writeFile(home / ".config/lutris/games/v-1.yml", "game:\n  prefix: " + (root / "v").string() + "\n");
             return Laid{root / "v", "Lutris (v-1.yml)"};
         }},
        {"Lutris's newer folder, a prefix under ~",
         [](const path& home, const path&) {
             // ~ in the prefix is expected to be read as the home folder given to the search.
             writeFile(home / ".local/share/lutris/games/v-1.yml", "game:\n  prefix: ~/wine/v\n");
             return Laid{home / "wine/v", "Lutris (v-1.yml)"};
         }},
        {"Lutris, an exe in the prefix and no prefix",
         [](const path& home, const path& root) {
             // An empty prefix counts as none, so the search climbs from
             // v/drive_c/Games/Velmora/v.exe up to v.
             writeFile(home / ".config/lutris/games/v-1.yml",
                       "game:\n  exe: " + (root / "v/drive_c/Games/Velmora/v.exe").string() + "\n  prefix: ''\n");
             return Laid{root / "v", "Lutris (v-1.yml)"};
         }},
        {"Lutris, an exe beside the prefix's pfx folder",
         [](const path& home, const path& root) {
             writeFile(home / ".config/lutris/games/v-1.yml",
                       "game:\n  exe: " + (root / "v/game/v.exe").string() + "\n");
             // The exe's folder exists beside v/pfx, and the test expects v's pfx to be taken as
             // the prefix.
             fs::create_directories(root / "v/game");
             return Laid{root / "v/pfx", "Lutris (v-1.yml)"};
         }},
        {"Lutris, going up past a folder that is no prefix by Lutris's test",
         [](const path& home, const path& root) {
             writeFile(home / ".config/lutris/games/v-1.yml",
                       "game:\n  exe: " + (root / "v/drive_c/other/v.exe").string() + "\n");
             // That folder holds a system.reg and nothing else, which the test expects not to
             // count as a prefix, so the climb goes on to v.
             writeFile(root / "v/drive_c/other/system.reg", "WINE REGISTRY Version 2\n");
             return Laid{root / "v", "Lutris (v-1.yml)"};
         }},
        {"Lutris's default folder",
         [](const path& home, const path&) { return Laid{home / "Games/velmora", "Lutris, by default"}; }},
        {"Bottles",
         [](const path& home, const path&) {
             return Laid{home / ".local/share/bottles/bottles/V", "Bottles, bottle V"};
         }},
        {"Bottles, a bottle in a folder of the player's choice",
         [](const path& home, const path& root) {
             writeFile(home / ".local/share/bottles/bottles/V/placeholder.yml",
                       "Path: " + (root / "mine/V").string() + "\n");
             // The placeholder points outside the Bottles folder, and the bottle keeps the
             // placeholder's folder name V.
             return Laid{root / "mine/V", "Bottles, bottle V"};
         }},
        {"Bottles, its folder of bottles moved",
         [](const path& home, const path& root) {
             // With the folder of bottles moved, bottle V is looked for in root/b.
             writeFile(home / ".local/share/bottles/data.yml", "custom_bottles_path: " + (root / "b").string() + "\n");
             return Laid{root / "b/V", "Bottles, bottle V"};
         }},
        {"Flatpak Bottles",
         [](const path& home, const path&) {
             return Laid{home / ".var/app/com.usebottles.bottles/data/bottles/bottles/V", "Flatpak Bottles, bottle V"};
         }},
        {"Heroic, a game run with Proton",
         [](const path& home, const path& root) {
             writeFile(home / ".config/heroic/GamesConfig/Q.json",
                       "{\"Q\": {\"winePrefix\": \"" + (root / "h").string() + "\"}}");
             // The config names root/h and the prefix is made in h/pfx, which the test expects to
             // be reported.
             return Laid{root / "h/pfx", "Heroic (Q.json)"};
         }},
        {"Flatpak Heroic",
         [](const path& home, const path& root) {
             writeFile(home / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig/Q.json",
                       "{\"Q\": {\"winePrefix\": \"" + (root / "h").string() + "\"}}");
             // Here the prefix is made at h itself, so h is reported as named, and the keeper says
             // Flatpak.
             return Laid{root / "h", "Flatpak Heroic (Q.json)"};
         }},
        {"Heroic's default folder",
         [](const path& home, const path&) {
             return Laid{home / "Games/Heroic/Prefixes/default/V", "Heroic, by default"};
         }},
        {"winetricks",
         [](const path& home, const path&) {
             return Laid{home / ".local/share/wineprefixes/v", "winetricks, prefix v"};
         }},
        {"winetricks, $WINE_PREFIXES",
         [](const path&, const path& root) { return Laid{root / "wp/v", "winetricks, prefix v"}; }, "wp"},
        {"PlayOnLinux",
         [](const path& home, const path&) {
             return Laid{home / ".PlayOnLinux/wineprefix/V", "PlayOnLinux, virtual drive V"};
         }},
        {"plain Wine", [](const path& home, const path&) { return Laid{home / ".wine", "Wine's default"}; }},
    };
    // Each layout runs these ways: usable, owned by another user with or without the game, and
    // with system.reg as a FIFO.
    enum class Way { usable, anotherUsersPrefix, anotherUsersWithoutTheGame, fifoRegistry };
    const bool root = ::getuid() == 0;
    for (const Case& c : cases) {
        for (const Way way : {Way::usable, Way::anotherUsersPrefix, Way::anotherUsersWithoutTheGame,
                              Way::fifoRegistry}) {
            // Only root can give a prefix away.
            if ((way == Way::anotherUsersPrefix || way == Way::anotherUsersWithoutTheGame) && !root)
                continue;
            SCOPED_TRACE(std::string(c.what) +
                         (way == Way::usable                       ? ""
                          : way == Way::anotherUsersPrefix         ? ", another user's"
                          : way == Way::anotherUsersWithoutTheGame ? ", another user's, no game"
                                                                   : ", system.reg a FIFO"));
            // A fresh scratch folder for every case and way, so no layout sees another's files.
            const winetest::ScratchDir scratch("layouts");
            const path home = scratch.path() / "home";
            const Laid laid = c.lay(home, scratch.path());
            // The prefix is made after lay, so each lay writes only the launcher's own files.
            makePrefix(laid.prefix, "C:\\Velmora");
            // The game's key is dropped before the chown; the search is expected to report
            // nothing, since only another user's prefix that holds the game is named as refused.
            if (way == Way::anotherUsersWithoutTheGame) {
                // A prefix `sudo wine` left for something else is no copy of the game.
                std::ofstream(laid.prefix / "system.reg", std::ios::trunc)
                    << "WINE REGISTRY Version 2\n\n#arch=win64\n\n[Software\\\\Other] 1\n";
                // uid 65534 stands for another user; the chown needs root, which the loop checks
                // above.
                ASSERT_EQ(::chown(laid.prefix.c_str(), 65534, 65534), 0);
            }
            if (way == Way::anotherUsersPrefix) {
                ASSERT_EQ(::chown(laid.prefix.c_str(), 65534, 65534), 0);
            } else if (way == Way::fifoRegistry) {
                fs::remove(laid.prefix / "system.reg");
                ASSERT_EQ(::mkfifo((laid.prefix / "system.reg").c_str(), 0600), 0);
            }
            const wine::LauncherHome launcherHome{
                home.string(), (home / ".local/share").string(), (home / ".config").string(),
                c.winetricksPrefixes.empty() ? "" : (scratch.path() / c.winetricksPrefixes).string()};
            // Empty trace callbacks: only the result is checked here.
            const std::vector<wine::FoundPrefix> found = wine::prefixesHoldingKey(
                wine::launcherPrefixes(launcherHome, {}), gameKey, "InstallDir", {});
            if (way == Way::anotherUsersWithoutTheGame) {
                EXPECT_TRUE(found.empty());
                continue;
            }
            // A home with one launcher's layout gives exactly one prefix holding the key.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].place.prefixDir, laid.prefix.string());
            EXPECT_EQ(found[0].place.keeper, laid.keeper);
            switch (way) {
                case Way::usable:
                    EXPECT_EQ(found[0].installDir, "C:\\Velmora");
                    EXPECT_FALSE(found[0].refusal);
                    break;
                case Way::anotherUsersWithoutTheGame:
                case Way::anotherUsersPrefix:
                    EXPECT_FALSE(found[0].installDir);
                    // rfind from position 0 checks only the start of the message, leaving its
                    // advice unchecked; uid 0 holds because these ways run only as root.
                    EXPECT_EQ(found[0].refusal.value_or("").rfind(laid.prefix.string() +
                                                                      " belongs to uid 65534, not to you (uid 0)",
                                                                  0),
                              0u)
                        << found[0].refusal.value_or("");
                    break;
                case Way::fifoRegistry:
                    EXPECT_FALSE(found[0].installDir);
                    EXPECT_EQ(found[0].refusal, (laid.prefix / "system.reg").string() +
                                                    " is a FIFO, not a registry file; nothing was done");
                    break;
            }
        }
    }
}

// A folder named as a prefix stands for the prefix Wine would use there: Proton's
// compatdata/<appid> for its pfx.
TEST(PrefixFolder, AFolderWithoutRegistryStandsForItsPfx) {
    // Each case checks which folder prefixFolderOf takes to be the prefix for a folder holding the
    // given files.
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
    // Each case gets its own numbered folder, so files from one case don't reach another.
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const path folder = root / std::to_string(++number);
        fs::create_directories(folder);
        for (const std::string& file : c.files) {
            // A trailing '/' marks a folder; any other name becomes an empty file.
            if (file.back() == '/') fs::create_directories(folder / file);
            else writeFile(folder / file, "");
        }
        // The pfx is taken only when the folder has no system.reg and its pfx is a folder; a pfx
        // that is a file leaves the folder itself.
        EXPECT_EQ(wine::prefixFolderOf(folder.string()), c.pfx ? (folder / "pfx").string() : folder.string());
    }
    const std::string missing = (root / "missing").string();
    // A folder that does not exist comes back unchanged.
    EXPECT_EQ(wine::prefixFolderOf(missing), missing);
}

}  // namespace
}  // namespace velmora
