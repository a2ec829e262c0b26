// Where the game is, decided once from the command line, WINEPREFIX and the launchers'
// prefixes: the prefix to read (or none, when a host path names the install folder), the
// install folder when it is given, and what the player is told when no one prefix can be
// chosen. The update, --check and their messages all start from this.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/terminal/Options.h"
#include "platform/wine/WinePrefix.h"

namespace velmora {

struct GameLocation {
    std::string prefixDir;  // empty: none needed
    WinePrefixOptions options;
    bool searched = false;  // no launcher's prefix held the game: ~/.wine is tried
    bool ambiguous = false;  // several held it
    bool refused = false;    // none of the user's held it, and some were refused
};

using Say = std::function<void(std::string_view)>;

// --install-dir with a host path needs no prefix; --prefix, then WINEPREFIX, name one; without
// them (and without --install-dir) the one launcher's prefix that holds the game, else ~/.wine.
// Several prefixes that hold it, or only refused ones, are named through `explain` and leave
// the location ambiguous or refused. `trace` hears where the search looked.
GameLocation locateGame(const Options& options, const Say& explain, const Say& trace);

}  // namespace velmora
