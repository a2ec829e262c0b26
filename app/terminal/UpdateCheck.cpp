#include "app/terminal/UpdateCheck.h"

#include <new>
#include <string>

#include "update/ArchiveState.h"

namespace velmora {

namespace {

int checkStatus(ArchiveState::Kind kind) {
    switch (kind) {
        case ArchiveState::Kind::notInstalled: return exitInstallDirNotFound;
        case ArchiveState::Kind::noArchive: return exitArchiveNotFound;
        case ArchiveState::Kind::pending: return exitPending;
        case ArchiveState::Kind::made: return exitUpdated;
        case ArchiveState::Kind::cannotTell: break;
    }
    return exitCannotTell;
}

int report(std::FILE* output, ArchiveState::Kind kind, int status) {
    std::fprintf(output, "%s\n", checkWord(kind));
    std::fflush(output);
    return status;
}

}  // namespace

int runUpdateCheck(FileSystem& files, Registry& registry, HostInterface& host, std::FILE* output,
                   ErrorDescriber describe) {
    using Kind = ArchiveState::Kind;
    try {
        const ArchiveState state = archiveStateOf(files, registry);
        for (const std::string& line : state.why) host.explain(line);
        return report(output, state.kind, checkStatus(state.kind));
    } catch (const FileError& error) {
        host.explain("reading the archive raised an error: " + describeRaised(error, describe));
    } catch (const std::bad_alloc&) {
        host.explain("reading the archive raised an error: out of memory");
    }
    return report(output, Kind::cannotTell, exitCannotTell);
}

}  // namespace velmora
