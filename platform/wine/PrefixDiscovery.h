// Finding the game without being told the prefix: the places where launchers keep Wine
// prefixes, and among those prefixes the ones whose registry holds the game's key.
//
// Where each launcher keeps them (as their own code and documentation have it):
// - Steam's Proton: <library>/steamapps/compatdata/<appid>/pfx, in every library that
//   <steam>/steamapps/libraryfolders.vdf (or <steam>/config/libraryfolders.vdf) lists, the
//   Steam folder itself included. Steam folders: ~/.steam/steam, ~/.steam/root,
//   ~/.local/share/Steam, ~/.steam/debian-installation, the Flatpak's
//   ~/.var/app/com.valvesoftware.Steam/.local/share/Steam (and its older data/Steam), Snap's
//   ~/snap/steam/common/.local/share/Steam, and the same under ~/.snap/data, where snapd
//   keeps a snap's folders when told to hide them. The Flatpak sees its own folder as the
//   home folder, so a library it lists under the home folder is looked for there too.
// - Lutris: for each games/*.yml of its configuration ($XDG_CONFIG_HOME/lutris,
//   $XDG_DATA_HOME/lutris, and the Flatpak's config/ and data/), the "prefix" under "game";
//   without one, the prefix Lutris finds from the "exe" under "game": the first folder,
//   going up from the exe's, that is a prefix by Lutris's test (a drive_c folder and a
//   user.reg), or whose "prefix" or "pfx" folder is one. And every folder of ~/Games, where
//   its installers put prefixes by default.
// - Bottles: every bottle folder of $XDG_DATA_HOME/bottles/bottles (the Flatpak's under
//   ~/.var/app/com.usebottles.bottles/data), and of the "custom_bottles_path" that
//   bottles/data.yml names. A bottle made in a folder of the user's choice leaves in its
//   place a folder holding only placeholder.yml, whose "Path" names the bottle's folder.
// - Heroic: every "winePrefix" in heroic/GamesConfig/*.json of $XDG_CONFIG_HOME (and the
//   Flatpak's ~/.var/app/com.heroicgameslauncher.hgl/config), and every folder of
//   ~/Games/Heroic/Prefixes and ~/Games/Heroic/Prefixes/default, its default places.
// - winetricks: every folder of $WINE_PREFIXES, else of $XDG_DATA_HOME/wineprefixes.
// - PlayOnLinux: every folder ("virtual drive") of ~/.PlayOnLinux/wineprefix.
// - Plain Wine: ~/.wine.
// A folder is a prefix when it holds system.reg; a folder without one whose pfx does (Proton's
// layout, also under Heroic and Lutris) stands for its pfx.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wine {

// The folders a search starts from.
struct LauncherHome {
    std::string home;        // $HOME
    std::string dataHome;    // $XDG_DATA_HOME when absolute, else ~/.local/share
    std::string configHome;  // $XDG_CONFIG_HOME when absolute, else ~/.config
    std::string winetricksPrefixes;  // $WINE_PREFIXES when absolute; empty: dataHome's wineprefixes

    // From the environment; nothing without HOME.
    static std::optional<LauncherHome> fromEnvironment();
};

// A prefix a launcher keeps, and which launcher, in words for the user.
struct PrefixPlace {
    std::string prefixDir;
    std::string keeper;
};

// One line, in English, of what a search looked at.
using SearchTrace = std::function<void(std::string_view)>;

// The prefix that `folder` stands for: itself when it holds system.reg, else its pfx folder
// when that is a folder (Proton's steamapps/compatdata/<appid>, which players tend to name),
// else itself.
std::string prefixFolderOf(const std::string& folder);

// Every prefix under the launchers' places, each once (by its real path), in the order above.
std::vector<PrefixPlace> launcherPrefixes(const LauncherHome& home, const SearchTrace& trace);

struct FoundPrefix {
    PrefixPlace place;
    // The value `valueName` of the key in the 32-bit view, when it is a string: its first.
    std::optional<std::string> installDir;
    // Why the prefix is refused, in the words of a run that is given it: another user's that
    // holds the key, or whose system.reg cannot be read; or a system.reg that is not safe to
    // read, so that whether it holds the key cannot be told. installDir is then empty.
    std::optional<std::string> refusal;
};

// The prefixes among `places` whose system.reg has `keyPath` in the view of a 32-bit
// program, and, as refused, those the program would refuse that hold it or may: another
// user's (Wine refuses them, and they are not ours to update) whose registry holds the key or
// cannot be read, and those whose system.reg is not a regular file of at most 64 MiB that can
// be read. In the order of `places`. Never waits on a running Wine server: a registry that it
// has not saved yet is read as the file has it.
std::vector<FoundPrefix> prefixesHoldingKey(const std::vector<PrefixPlace>& places,
                                            std::string_view keyPath, std::string_view valueName,
                                            const SearchTrace& trace);

}  // namespace velmora::wine
