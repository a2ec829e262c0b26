#include "update/UpdateDriver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "pack/ArchivePaths.h"
#include "pack/ArchiveRecovery.h"
#include "pack/ArchiveRewrite.h"
#include "pack/UpdateProbe.h"

namespace velmora {

namespace {

Outcome show(Platform& platform, Outcome outcome) {
    const OutcomeMessage message = outcomeMessage(outcome);
    platform.showMessage(message.text, message.icon);
    return outcome;
}

}  // namespace

bool findInstallDir(Platform& platform, std::string& installDir) {
    installDir.clear();
    // Room for any value that fits 1024 bytes in code page 932, which takes up to two bytes
    // for a character that UTF-8 writes in three.
    char buffer[pathBufferSize * 2];
    std::size_t delivered = 0;
    if (!platform.readRegistryValue(Hive::localMachine, std::string(installKeyPath),
                                    std::string(installValueName), buffer, sizeof buffer,
                                    delivered))
        return false;
    // Only the delivered bytes are looked at. Data without a NUL is taken whole when a NUL
    // would still have fitted.
    delivered = std::min(delivered, sizeof buffer);
    const void* nul = std::memchr(buffer, 0, delivered);
    const std::size_t length =
        nul ? std::size_t(static_cast<const char*>(nul) - buffer) : delivered;
    const std::string_view value(buffer, length);
    if (codePage932Length(value) >= pathBufferSize) return false;
    installDir.assign(value);
    return true;
}

bool fileExists(Platform& platform, const std::string& path) {
    return platform.findFirst(path);
}

Outcome runUpdate(Platform& platform) {
    std::string installDir;
    if (!findInstallDir(platform, installDir)) return show(platform, Outcome::installDirNotFound);
    // A directory too long for the archive's path cannot hold the archive we could name.
    const std::optional<ArchivePaths> paths = archivePathsFor(installDir);
    if (!paths) {
        platform.explain("the install directory is too long to hold the archive's path");
        return show(platform, Outcome::archiveNotFound);
    }

    // Whatever the recovery could not settle stays as it is, and the update does not start
    // beside it.
    const Recovery recovery = recoverInterruptedRun(platform, *paths);
    if (recovery == Recovery::blocked || recovery == Recovery::foreignArchive)
        return show(platform, Outcome::updateFailed);
    if (!fileExists(platform, paths->archive)) {
        // Another run may have moved the archive aside since the recovery looked.
        if (recovery != Recovery::foreignBackup && platform.findFirst(paths->backup)) {
            platform.explain("the archive lies under the backup name, held by another run");
            return show(platform, Outcome::updateFailed);
        }
        platform.explain("no archive at " + paths->archive);
        return show(platform, Outcome::archiveNotFound);
    }

    switch (isUpdatePending(platform, paths->archive)) {
        case UpdateState::applied:
            return show(platform, Outcome::alreadyMade);
        case UpdateState::cannotTell:
            return show(platform, Outcome::updateFailed);
        case UpdateState::pending:
            break;
    }
    std::unique_ptr<File> oldArchive;
    const bool updated = applyPatchSet(platform, *paths, &oldArchive);
    const Outcome outcome =
        show(platform, updated ? Outcome::updateSucceeded : Outcome::updateFailed);
    // Closing the old archive frees its space, which can take a while on a large one; the
    // player has the outcome by then.
    oldArchive.reset();
    return outcome;
}

}  // namespace velmora
