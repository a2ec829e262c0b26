#include "pack/ArchiveRewrite.h"

#include <algorithm>
#include <exception>

#include "pack/ArchiveRecovery.h"
#include "pack/UpdateProbe.h"

namespace velmora {

bool rewriteDirectory(ArchiveHead& head, const PatchPayloads& payloads) {
    DirectoryView directory = head.view();
    std::uint32_t nextOffset = std::uint32_t(head.fileLength - directory.dataStart());
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        const std::uint32_t payloadLength = payloads[row].length;
        bool matched = false;
        for (std::size_t k = 0; k < directory.count(); ++k) {
            if (directory.nameMatches(k, patchSet[row].entryName)) {
                directory.setFields(k, PackEntry{payloadLength, payloadLength, 0, nextOffset});
                matched = true;
            }
        }
        if (!matched) return false;
        nextOffset += payloadLength;
    }
    return true;
}

namespace {

// Puts the old archive back under its name after a failure past the move aside. The rename
// never replaces, so a new archive begun under the name, this run's own, has to give it up.
void restore(Platform& platform, std::unique_ptr<File>& oldArchive,
             std::unique_ptr<File>& newArchive, const ArchivePaths& paths) {
    if (newArchive) {
        restoreInPlaceOf(platform, newArchive, oldArchive, paths);
    } else if (!oldArchive->rename(paths.archive)) {
        platform.explain("cannot give the backup " + paths.backup + " the archive's name back: " +
                         oldArchive->lastFailure() + "; the next run will");
    }
    closeQuietly(oldArchive);
}

void writeUpdate(Platform& platform, File& out, File& source, const ArchiveHead& head,
                 const PatchPayloads& payloads) {
    const std::uint64_t total = head.fileLength + totalLength(payloads);
    std::uint64_t at = head.bytes.size();
    out.writeAt(0, head.bytes.data(), head.bytes.size());
    platform.reportProgress(at, total);
    while (at < head.fileLength) {
        const std::uint64_t boundary = at % copyAlignment != 0
                                           ? (at / copyAlignment + 1) * copyAlignment
                                           : (at / copyPieceSize + 1) * copyPieceSize;
        const std::uint64_t end = std::min(boundary, head.fileLength);
        out.copyFrom(source, at, at, end - at);
        at = end;
        platform.reportProgress(at, total);
    }
    for (const Payload& payload : payloads) {
        out.writeAt(at, payload.bytes, payload.length);
        at += payload.length;
    }
    platform.reportProgress(at, total);
}

}  // namespace

bool applyPatchSet(Platform& platform, const ArchivePaths& paths,
                   std::unique_ptr<File>* oldArchive) {
    // Looked up before the archive is touched, so a program missing one moves nothing.
    const auto payloads = loadPatchPayloads(platform);
    if (!payloads) {
        platform.explain("the program lacks one of its payloads");
        return false;
    }

    OpenFailure failure{};
    std::unique_ptr<File> source = platform.openForUpdate(paths.archive, &failure);
    if (!source) {
        platform.explain("cannot open the archive " + paths.archive + ": " + describe(failure));
        return false;
    }
    ArchiveHead head = readArchiveHead(*source);
    if (!head.readable() || !fitsAfterGrowth(head.fileLength, totalLength(*payloads))) {
        platform.explain(head.readable()
                             ? std::string("the archive is too large to take the update")
                             : "malformed archive: " + std::string(describe(head.check)));
        source->close();
        return false;
    }
    // Probed before this open: another run may have updated it since, and a second update
    // on top of the first would append the payloads again.
    if (head.check == DirectoryCheck::ok && updateStateOf(head) == UpdateState::applied) {
        platform.explain("the archive was updated in the meantime, by another run");
        source->close();
        return false;
    }

    if (!source->rename(paths.backup)) {
        platform.explain("cannot move the archive aside to " + paths.backup + ": " +
                         source->lastFailure());
        source->close();
        return false;
    }
    // From here on the old archive lies under the backup name, held by this run alone.
    std::unique_ptr<File> out;
    if (!rewriteDirectory(head, *payloads)) {
        platform.explain("the archive lacks an entry that the update replaces");
        restore(platform, source, out, paths);
        return false;
    }
    out = platform.createNew(paths.archive, source.get());
    if (!out) {
        platform.explain("cannot create the new archive " + paths.archive);
        restore(platform, source, out, paths);
        return false;
    }
    try {
        writeUpdate(platform, *out, *source, head, *payloads);
        // The old archive may only go once the new one is on stable storage.
        out->flush();
        out->close();
    } catch (const std::exception& error) {
        platform.explain(std::string("writing the new archive failed: ") + error.what());
        restore(platform, source, out, paths);
        return false;
    }
    out.reset();
    // Not a failure: a backup left behind beside the complete update is tidied by the next run.
    if (!source->removeName())
        platform.explain("cannot remove the backup " + paths.backup + " (" + source->lastFailure() +
                         "); the next run will");
    if (oldArchive)
        *oldArchive = std::move(source);
    else
        closeQuietly(source);
    return true;
}

}  // namespace velmora
