// The program looking for the game by itself, when neither --prefix nor WINEPREFIX names the
// prefix: the launchers' prefixes that hold the game's key, and what state each copy is in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/wine/PrefixDiscovery.h"
#include "update/ArchiveState.h"

namespace velmora {

// A copy of the game, or, when found.refusal is set, a prefix the program refuses, which may
// hold one: its registry is not read, so nothing more can be told of it.
struct GameCopy {
    wine::FoundPrefix found;
    ArchiveState::Kind state = ArchiveState::Kind::notInstalled;  // unknown when refused
};

// The one word for a copy: checkWord's, or "refused".
std::string stateWord(const GameCopy& copy);

// Every copy of the game in the prefixes that launchers keep under the user's home folder,
// and every prefix there that is refused, in the order searched (PrefixDiscovery.h). Reads
// each copy's archive as --check does and changes nothing. Nothing at all (rather than an
// empty list) when no home folder is known. `trace` hears where it looked and what it found.
std::optional<std::vector<GameCopy>> findGameCopies(const wine::SearchTrace& trace);

// The --list line of a copy: state, prefix, install folder and launcher, tab-separated, each
// printable (Diagnostics.h); a refused prefix's line adds the reason as a fifth field.
std::string listLine(const GameCopy& copy);

// The same for a diagnostic line.
std::string describeCopy(const GameCopy& copy);

// How many of `copies` are not refused.
std::size_t usableCopies(const std::vector<GameCopy>& copies);

}  // namespace velmora
