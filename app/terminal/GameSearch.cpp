#include "app/terminal/GameSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "app/terminal/Diagnostics.h"
#include "app/terminal/UpdateCheck.h"
#include "platform/posix/PosixFiles.h"
#include "platform/wine/WinePrefixPlatform.h"
#include "update/ArchiveLookup.h"

namespace velmora {

namespace {

// What a check of one copy shows: nothing, its diagnostics included.
class Unseen final : public HostInterface {
public:
    void showMessage(std::string_view, MessageIcon) override {}
    void explain(std::string_view) override {}
    void reportProgress(std::uint64_t, std::uint64_t) override {}
};

// What --check would say of the copy whose install directory the prefix's registry names.
// A refusal met on the way is kept with the copy.
std::string stateOf(wine::FoundPrefix& found) {
    if (found.refusal) return "refused";
    if (!found.installDir) return "not installed";
    Unseen unseen;
    PosixFiles files;
    // Built whole: GCC 12 under the sanitizers takes an assignment to the optional member of a
    // default-built object for a read of an uninitialised string (-Wmaybe-uninitialized).
    WinePrefixOptions options{.origin = {},
                              .givenInstallDir = found.installDir,
                              .winePrograms = {},
                              .pause = {},
                              .trace = [](std::string_view) {}};
    WinePrefixPlatform platform(found.place.prefixDir, files, unseen, options);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* said = open_memstream(&text, &size);
    if (said == nullptr) return "cannot tell";
    try {
        runUpdateCheck(platform, said, describeOsError);
    } catch (const wine::UnusableRegistry& refused) {
        std::fputs("refused\n", said);
        found.refusal = refused.what();
    }
    std::fclose(said);
    std::string state(text, size);
    std::free(text);
    while (!state.empty() && state.back() == '\n') state.pop_back();
    return state;
}

}  // namespace

std::optional<std::vector<GameCopy>> findGameCopies(const wine::SearchTrace& trace) {
    const std::optional<wine::LauncherHome> home = wine::LauncherHome::fromEnvironment();
    if (!home) return std::nullopt;
    const std::vector<wine::PrefixPlace> places = wine::launcherPrefixes(*home, trace);
    std::vector<GameCopy> copies;
    for (wine::FoundPrefix& found :
         wine::prefixesHoldingKey(places, installKeyPath, installValueName, trace)) {
        std::string state = stateOf(found);
        copies.push_back({std::move(found), std::move(state)});
    }
    return copies;
}

std::string listLine(const GameCopy& copy) {
    return printableLine(copy.state) + "\t" + printableLine(copy.found.place.prefixDir) + "\t" +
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
           copy.state + " (" + copy.found.place.keeper + ")";
}

std::size_t usableCopies(const std::vector<GameCopy>& copies) {
    return std::size_t(std::count_if(copies.begin(), copies.end(),
                                     [](const GameCopy& copy) { return !copy.found.refusal; }));
}

}  // namespace velmora
