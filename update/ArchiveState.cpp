#include "update/ArchiveState.h"

#include "pack/UpdateProbe.h"
#include "update/ArchiveLookup.h"

namespace velmora {

ArchiveState archiveStateOf(FileSystem& files, Registry& registry) {
    using Kind = ArchiveState::Kind;
    ArchiveState state;
    const ArchiveLocation location = locateArchive(registry);
    if (!location.paths) {
        if (!location.why.empty()) state.why.push_back(location.why);
        state.kind = location.missing == Outcome::installDirNotFound ? Kind::notInstalled : Kind::noArchive;
        return state;
    }
    const ArchivePaths& paths = *location.paths;
    if (fileExists(files, paths.backup)) {
        state.kind = Kind::cannotTell;
        state.why.push_back("something lies under the backup name " + paths.backup +
                            " (an interrupted run's, or another run's at work): an update would "
                            "put it right first");
        return state;
    }
    if (!fileExists(files, paths.archive)) {
        state.kind = Kind::noArchive;
        return state;
    }
    std::string whyNot;
    switch (isUpdatePending(files, paths.archive, &whyNot)) {
        case UpdateState::pending:
            state.kind = Kind::pending;
            return state;
        case UpdateState::applied:
            state.kind = Kind::made;
            return state;
        case UpdateState::cannotTell:
            break;
    }
    state.kind = Kind::cannotTell;
    state.why.push_back(std::move(whyNot));
    state.why.push_back("the probe could not tell the archive's state: it is held open by another "
                        "program, unreadable or malformed, or an update of it was cut short");
    return state;
}

const char* checkWord(ArchiveState::Kind kind) {
    switch (kind) {
        case ArchiveState::Kind::notInstalled: return "not installed";
        case ArchiveState::Kind::noArchive: return "no archive";
        case ArchiveState::Kind::pending: return "pending";
        case ArchiveState::Kind::made: return "made";
        case ArchiveState::Kind::cannotTell: break;
    }
    return "cannot tell";
}

}  // namespace velmora
