#include "app/terminal/GameSearch.h"

#include <algorithm>
#include <new>

#include "app/terminal/Diagnostics.h"
#include "platform/posix/PosixFiles.h"
#include "platform/wine/WinePrefix.h"
#include "update/ArchiveLookup.h"

namespace velmora {

namespace {

// What --check would say of the copy whose install directory the prefix's registry names.
// A refusal met on the way is kept with the copy.
ArchiveState::Kind stateOf(wine::FoundPrefix& found) {
    if (!found.installDir) return ArchiveState::Kind::notInstalled;
    // A check of one copy among many says nothing of its own: the search says what it found.
    HostInterface nothingShown;
    PosixFiles hostFiles;
    // Built whole: GCC 12 under the sanitizers takes an assignment to the optional member of a
    // default-built object for a read of an uninitialised string (-Wmaybe-uninitialized).
    WinePrefixOptions options{.origin = {},
                              .givenInstallDir = found.installDir,
                              .winePrograms = {},
                              .pause = {}};
    WinePrefix prefix(found.place.prefixDir, hostFiles, nothingShown, options);
    try {
        return archiveStateOf(prefix, prefix).kind;
    } catch (const wine::UnusableRegistry& refused) {
        found.refusal = refused.what();
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return ArchiveState::Kind::cannotTell;
}

}  // namespace

std::optional<std::vector<GameCopy>> findGameCopies(const wine::SearchTrace& trace) {
    const std::optional<wine::LauncherHome> home = wine::LauncherHome::fromEnvironment();
    if (!home) return std::nullopt;
    const std::vector<wine::PrefixPlace> places = wine::launcherPrefixes(*home, trace);
    std::vector<GameCopy> copies;
    for (wine::FoundPrefix& found :
         wine::prefixesHoldingKey(places, installKeyPath, installValueName, trace)) {
        const ArchiveState::Kind state = found.refusal ? ArchiveState::Kind::cannotTell : stateOf(found);
        copies.push_back({std::move(found), state});
    }
    return copies;
}

std::string stateWord(const GameCopy& copy) {
    return copy.found.refusal ? "refused" : checkWord(copy.state);
}

std::string listLine(const GameCopy& copy) {
    return printableLine(stateWord(copy)) + "\t" + printableLine(copy.found.place.prefixDir) + "\t" +
           printableLine(copy.found.installDir.value_or("")) + "\t" +
           printableLine(copy.found.place.keeper) +
           (copy.found.refusal ? "\t" + printableLine(*copy.found.refusal) : "");
}

std::string describeCopy(const GameCopy& copy) {
    if (copy.found.refusal) {
        return copy.found.place.prefixDir + ": refused (" + copy.found.place.keeper +
               "): " + *copy.found.refusal;
    }
    return copy.found.place.prefixDir + ": " +
           (copy.found.installDir ? *copy.found.installDir : "no install directory") + ", " +
           stateWord(copy) + " (" + copy.found.place.keeper + ")";
}

std::size_t usableCopies(const std::vector<GameCopy>& copies) {
    return std::size_t(std::count_if(copies.begin(), copies.end(),
                                     [](const GameCopy& copy) { return !copy.found.refusal; }));
}

}  // namespace velmora
