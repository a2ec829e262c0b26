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
void restore(FileSystem& files, HostInterface& host, std::unique_ptr<File>& oldArchive,
             std::unique_ptr<File>& newArchive, const ArchivePaths& paths) {
    if (newArchive) {
        restoreInPlaceOf(files, host, newArchive, oldArchive, paths);
    } else if (!oldArchive->rename(paths.archive)) {
        host.explain("cannot give the backup " + paths.backup + " the archive's name back: " +
                         oldArchive->lastFailure() + "; the next run will");
    } else {
        host.trace("gave the backup the archive's name back: the archive is as it was");
    }
    closeQuietly(oldArchive);
}

void writeUpdate(HostInterface& host, File& out, File& source, const ArchiveHead& head,
                 const PatchPayloads& payloads) {
    const std::uint64_t total = head.fileLength + totalLength(payloads);
    std::uint64_t at = head.bytes.size();
    out.writeAt(0, head.bytes.data(), head.bytes.size());
    host.reportProgress(at, total);
    while (at < head.fileLength) {
        const std::uint64_t boundary = at % copyAlignment != 0
                                           ? (at / copyAlignment + 1) * copyAlignment
                                           : (at / copyPieceSize + 1) * copyPieceSize;
        const std::uint64_t end = std::min(boundary, head.fileLength);
        out.copyFrom(source, at, at, end - at);
        at = end;
        host.reportProgress(at, total);
    }
    for (const Payload& payload : payloads) {
        out.writeAt(at, payload.bytes, payload.length);
        at += payload.length;
    }
    host.reportProgress(at, total);
}

}  // namespace

bool applyPatchSet(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                   std::unique_ptr<File>& archive, ArchiveHead& head, const PatchPayloads& payloads) {
    // Settled in memory, before the archive moves: one that cannot take the update keeps its
    // name.
    if (!fitsAfterGrowth(head.fileLength, totalLength(payloads))) {
        host.explain("the archive is too large to take the update");
        closeQuietly(archive);
        return false;
    }
    if (!rewriteDirectory(head, payloads)) {
        host.explain("the archive lacks an entry that the update replaces");
        closeQuietly(archive);
        return false;
    }

    if (!archive->rename(paths.backup)) {
        host.explain("cannot move the archive aside to " + paths.backup + ": " +
                         archive->lastFailure());
        closeQuietly(archive);
        return false;
    }
    host.trace("moved the archive aside to " + paths.backup);
    // From here on the old archive lies under the backup name, held by this run alone.
    OpenFailure failure{};
    std::unique_ptr<File> out = files.createNew(paths.archive, archive.get(), &failure);
    if (!out) {
        host.explain("cannot create the new archive " + paths.archive + ": " + describe(failure));
        restore(files, host, archive, out, paths);
        return false;
    }
    host.trace("writing the new archive " + paths.archive + ": " +
                   std::to_string(head.fileLength + totalLength(payloads)) + " bytes");
    try {
        writeUpdate(host, *out, *archive, head, payloads);
        // The old archive may only go once the new one is on stable storage.
        out->flush();
        out->close();
    } catch (const std::exception& error) {
        host.explain(std::string("writing the new archive failed: ") + error.what());
        restore(files, host, archive, out, paths);
        return false;
    }
    out.reset();
    host.trace("the new archive is written and flushed");
    // Not a failure: a backup left behind beside the complete update is tidied by the next run.
    if (!archive->removeName())
        host.explain("cannot remove the backup " + paths.backup + " (" + archive->lastFailure() +
                         "); the next run will");
    else
        host.trace("removed the backup " + paths.backup);
    return true;
}

}  // namespace velmora
