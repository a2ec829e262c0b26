// The program looking for the game by itself, when neither --prefix nor WINEPREFIX names the
// prefix: the launchers' prefixes that hold the game's key, and what state each copy is in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/wine/PrefixDiscovery.h"

namespace velmora {

struct GameCopy {
    wine::FoundPrefix found;
    std::string state;  // as --check says it: "pending", "made", "cannot tell", ...
};

// Every copy of the game in the prefixes that launchers keep under the user's home folder, in
// the order searched (PrefixDiscovery.h). Reads each copy's archive as --check does and
// changes nothing. Nothing at all (rather than an empty list) when no home folder is known.
// `trace` hears where it looked and what it found.
std::optional<std::vector<GameCopy>> findGameCopies(const wine::SearchTrace& trace);

// The --list line of a copy: state, prefix, install folder and launcher, tab-separated, each
// printable (Diagnostics.h).
std::string listLine(const GameCopy& copy);

// The same for a diagnostic line.
std::string describeCopy(const GameCopy& copy);

}  // namespace velmora
