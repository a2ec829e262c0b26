#include "update/UpdateDriver.h"

#include <memory>

#include "pack/ArchiveHead.h"
#include "pack/ArchiveRecovery.h"
#include "pack/ArchiveRewrite.h"
#include "pack/UpdateProbe.h"
#include "patchset/PayloadStore.h"

namespace velmora {

namespace {

Outcome show(HostInterface& host, Outcome outcome) {
    const OutcomeMessage message = outcomeMessage(outcome);
    const std::string_view inEnglish = outcomeInEnglish(outcome);
    host.trace("outcome: " + std::string(inEnglish));
    host.showMessage(message.text, message.icon, inEnglish);
    return outcome;
}

// The archive exists but cannot be opened for update. Where it can still be read (read-only
// media, a file the user may read but not rename, Windows refusing the right to rename, a
// link the update does not write through), a look that moves nothing tells an update made
// earlier from one that cannot be made now. A holder would keep that look out too, and a
// name gone since the search leads nowhere.
Outcome refusedForUpdate(FileSystem& files, HostInterface& host, const std::string& archivePath,
                         OpenFailure failure) {
    host.explain("cannot open the archive " + archivePath + ": " + describe(failure));
    if (failure == OpenFailure::held || failure == OpenFailure::missing)
        return show(host, Outcome::updateFailed);
    std::string whyNot;
    const UpdateState state = isUpdatePending(files, archivePath, &whyNot);
    if (state == UpdateState::cannotTell) host.explain(whyNot);
    return show(host, state == UpdateState::applied ? Outcome::alreadyMade : Outcome::updateFailed);
}

}  // namespace

Outcome runUpdate(FileSystem& files, Registry& registry, HostInterface& host,
                  PayloadSource& payloadSource) {
    const ArchiveLocation location = locateArchive(registry);
    if (!location.why.empty()) host.explain(location.why);
    if (!location.paths) return show(host, location.missing);
    const ArchivePaths& paths = *location.paths;

    // A program that lacks one of its payloads is damaged: it can neither make the update nor
    // judge what an earlier run left, so it touches nothing.
    const std::optional<PatchPayloads> payloads = loadPatchPayloads(payloadSource);
    if (!payloads) {
        host.explain("the program lacks one of its payloads (it is damaged): nothing was touched");
        return show(host, Outcome::updateFailed);
    }

    // Whatever the recovery could not settle stays as it is, and the update does not start
    // beside it.
    const Recovery recovery = recoverInterruptedRun(files, host, paths, *payloads);
    if (recovery == Recovery::blocked || recovery == Recovery::foreignArchive)
        return show(host, Outcome::updateFailed);
    if (!fileExists(files, paths.archive)) {
        // Another run may have moved the archive aside since the recovery looked.
        if (recovery != Recovery::foreignBackup && fileExists(files, paths.backup)) {
            host.explain("the archive lies under the backup name, held by another run");
            return show(host, Outcome::updateFailed);
        }
        host.explain("no archive at " + paths.archive);
        return show(host, Outcome::archiveNotFound);
    }

    // Held alone from here until the update is done: the head read through it is the head
    // that the update is decided on and made from. Another run that updated the archive
    // before this open shows here as made; once it is open, no other run can open it, and
    // every later rename acts on this very file, so nothing can update it behind this run's
    // back and have the payloads appended twice.
    OpenFailure failure{};
    std::unique_ptr<File> archive = files.openForUpdate(paths.archive, &failure);
    if (!archive) return refusedForUpdate(files, host, paths.archive, failure);
    ArchiveHead head = readArchiveHead(*archive);
    host.trace("opened the archive " + paths.archive + ": " + std::to_string(head.fileLength) + " bytes");
    const char* reason = nullptr;
    switch (updateStateOf(head, &reason)) {
        case UpdateState::applied:
            host.trace("its entry itemgra.bmp is the update's: the update has been made");
            closeQuietly(archive);
            return show(host, Outcome::alreadyMade);
        case UpdateState::cannotTell:
            host.explain("cannot tell the archive's state: " + std::string(reason));
            closeQuietly(archive);
            return show(host, Outcome::updateFailed);
        case UpdateState::pending:
            host.trace("its entry itemgra.bmp is the old one: the update is pending");
            break;
    }
    const bool updated = applyPatchSet(files, host, paths, archive, head, *payloads);
    const Outcome outcome =
        show(host, updated ? Outcome::updateSucceeded : Outcome::updateFailed);
    // Closing the old archive frees its space, which can take a while on a large one; the
    // player has the outcome by then.
    archive.reset();
    return outcome;
}

}  // namespace velmora
