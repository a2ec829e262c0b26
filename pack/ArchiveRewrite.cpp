#include "pack/ArchiveRewrite.h"

#include <algorithm>
#include <exception>

#include "pack/ArchiveRestore.h"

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
    } else {
        platform.trace("gave the backup the archive's name back: the archive is as it was");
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

bool applyPatchSet(Platform& platform, const ArchivePaths& paths, std::unique_ptr<File>& archive,
                   ArchiveHead& head, const PatchPayloads& payloads) {
    // Settled in memory, before the archive moves: one that cannot take the update keeps its
    // name.
    if (!fitsAfterGrowth(head.fileLength, totalLength(payloads))) {
        platform.explain("the archive is too large to take the update");
        closeQuietly(archive);
        return false;
    }
    if (!rewriteDirectory(head, payloads)) {
        platform.explain("the archive lacks an entry that the update replaces");
        closeQuietly(archive);
        return false;
    }

    if (!archive->rename(paths.backup)) {
        platform.explain("cannot move the archive aside to " + paths.backup + ": " +
                         archive->lastFailure());
        closeQuietly(archive);
        return false;
    }
    platform.trace("moved the archive aside to " + paths.backup);
    // From here on the old archive lies under the backup name, held by this run alone.
    OpenFailure failure{};
    std::unique_ptr<File> out = platform.createNew(paths.archive, archive.get(), &failure);
    if (!out) {
        platform.explain("cannot create the new archive " + paths.archive + ": " + describe(failure));
        restore(platform, archive, out, paths);
        return false;
    }
    platform.trace("writing the new archive " + paths.archive + ": " +
                   std::to_string(head.fileLength + totalLength(payloads)) + " bytes");
    try {
        writeUpdate(platform, *out, *archive, head, payloads);
        // The old archive may only go once the new one is on stable storage.
        out->flush();
        out->close();
    } catch (const std::exception& error) {
        platform.explain(std::string("writing the new archive failed: ") + error.what());
        restore(platform, archive, out, paths);
        return false;
    }
    out.reset();
    platform.trace("the new archive is written and flushed");
    // Not a failure: a backup left behind beside the complete update is tidied by the next run.
    if (!archive->removeName())
        platform.explain("cannot remove the backup " + paths.backup + " (" + archive->lastFailure() +
                         "); the next run will");
    else
        platform.trace("removed the backup " + paths.backup);
    return true;
}

}  // namespace velmora
