#include "app/terminal/GameLocation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/terminal/GameSearch.h"
#include "platform/wine/PrefixDiscovery.h"
#include "platform/wine/WinePaths.h"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// Wine wants an absolute prefix; a relative one is taken from the working directory, as the
// program always took it.
std::string absolute(const std::string& path) {
    std::error_code error;
    const fs::path made = fs::absolute(path, error);
    return error ? path : made.lexically_normal().string();
}

// Wine's own Windows name for a host path: "\\?\unix\..." needs no drive of any prefix. Links
// are resolved first, as the host would resolve them, since such a path may hold no "..".
std::string wineNameOfHostPath(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) resolved = absolute(path);
    std::string name = "\\\\?\\unix" + resolved.string();
    for (char& c : name)
        if (c == '/') c = '\\';
    while (name.size() > 9 && name.back() == '\\') name.pop_back();
    return name;
}

}  // namespace

GameLocation locateGame(const Options& options, const Say& explain, const Say& trace) {
    GameLocation location;
    if (options.installDir && !wine::isWindowsPath(*options.installDir)) {
        location.options.givenInstallDir = wineNameOfHostPath(*options.installDir);
        return location;
    }
    if (options.installDir) location.options.givenInstallDir = *options.installDir;
    if (options.prefix) {
        location.prefixDir = absolute(*options.prefix);
        location.options.origin = "--prefix";
        const std::string prefix = wine::prefixFolderOf(location.prefixDir);
        if (prefix != location.prefixDir) {
            location.prefixDir = prefix;
            location.options.origin = "--prefix " + absolute(*options.prefix) +
                                      ", a Proton compatdata folder: its pfx is the prefix";
        }
        return location;
    }
    const char* variable = std::getenv("WINEPREFIX");
    // The game's own registry entry is what the launchers' prefixes are searched for; a given
    // install directory has none, and takes the default prefix as before.
    if ((variable == nullptr || *variable == '\0') && !options.installDir) {
        const std::optional<std::vector<GameCopy>> copies =
            findGameCopies([&trace](std::string_view line) { trace(line); });
        // A refused prefix cannot be told to hold the game or not: one that surely holds it
        // is taken before it, and it is named when none of the user's does.
        const std::size_t usable = copies ? usableCopies(*copies) : 0;
        if (usable == 1) {
            const GameCopy& copy = *std::find_if(
                copies->begin(), copies->end(), [](const GameCopy& c) { return !c.found.refusal; });
            location.prefixDir = copy.found.place.prefixDir;
            location.options.origin = copy.found.place.keeper;
            explain("found the game in the prefix " + location.prefixDir + " (" +
                         copy.found.place.keeper + ")");
            return location;
        }
        if (usable > 1) {
            explain("several prefixes hold the game; name one with --prefix:");
            for (const GameCopy& copy : *copies) explain("  " + describeCopy(copy));
            location.ambiguous = true;
            return location;
        }
        if (copies && !copies->empty()) {
            explain(copies->size() == 1
                             ? "no prefix of yours holds the game, and this one, which may, is refused:"
                             : "no prefix of yours holds the game, and these, which may, are refused:");
            for (const GameCopy& copy : *copies) explain("  " + describeCopy(copy));
            location.refused = true;
            return location;
        }
        location.searched = copies.has_value();
    }
    if (const std::optional<std::string> prefix =
            WinePrefix::defaultWinePrefix()) {
        location.prefixDir = absolute(*prefix);
        location.options.origin =
            variable != nullptr && *variable != '\0' ? "WINEPREFIX" : "the default, ~/.wine";
    }
    return location;
}

}  // namespace velmora
