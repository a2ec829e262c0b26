#include "pack/ArchiveRecovery.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "pack/ArchiveHead.h"
#include "pack/ArchiveRestore.h"
#include "pack/ArchiveRewrite.h"
#include "pack/UpdateProbe.h"

namespace velmora {

namespace {

constexpr std::size_t compareChunk = std::size_t{1} << 20;

// The update a run would make of an archive: its rewritten head (with the old length) and
// the payloads that follow the old end.
struct ExpectedUpdate {
    ArchiveHead head;
    PatchPayloads payloads;
    std::uint64_t length() const { return head.fileLength + totalLength(payloads); }
};

std::optional<ExpectedUpdate> expectedUpdateOf(ArchiveHead head, const PatchPayloads& payloads) {
    if (!head.readable() || !rewriteDirectory(head, payloads)) return std::nullopt;
    return ExpectedUpdate{std::move(head), payloads};
}

enum class Match {
    foreign,   // did not come from the update
    partial,   // a start of the update, or the update with zeros or garbage where data
               // never reached the disk
    complete,  // every byte of the update
};

// Reads `length` bytes of `file` from `offset` in pieces and hands each to `compare`, which
// answers whether to go on. False when the file ends early or `compare` stops.
template <typename Compare>
bool readPieces(File& file, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& chunk,
                Compare compare) {
    while (length > 0) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), length));
        if (file.readAt(offset, chunk.data(), n) != n || !compare(offset, chunk.data(), n))
            return false;
        offset += n;
        length -= n;
    }
    return true;
}

// How `file` stands to `expected`. The head is compared first, and nothing beyond it when it
// differs: a file whose header and directory are not the update's own is foreign, whatever
// follows, unless they are no archive's at all: where a power cut kept the size of the first
// write but not its data, stale blocks can show through, and such a file is of no use to
// anyone. `oldArchive`, when given, supplies the old data area for the full comparison;
// without it a file can be found partial or foreign, never complete.
Match compareWithUpdate(File& file, const ExpectedUpdate& expected, File* oldArchive) {
    const std::uint64_t full = expected.length();
    const std::uint64_t length = file.length();
    if (length > full) return Match::foreign;
    std::vector<std::uint8_t> chunk(compareChunk);
    const std::vector<std::uint8_t>& head = expected.head.bytes;
    bool whole = length == full;
    // Each byte of the head is the update's own, or a zero where a power cut kept the size
    // of the write but not its data.
    const bool headMatches = readPieces(
        file, 0, std::min<std::uint64_t>(length, head.size()), chunk,
        [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
            // Within the head, which is in memory: its offsets fit a size_t.
            const std::uint8_t* expectedBytes = head.data() + std::size_t(at);
            for (std::size_t i = 0; i < n; ++i) {
                if (bytes[i] == expectedBytes[i]) continue;
                if (bytes[i] != 0) return false;
                whole = false;
            }
            return true;
        });
    if (!headMatches) {
        return readArchiveHead(file).check == DirectoryCheck::ok ? Match::foreign : Match::partial;
    }
    if (!whole || oldArchive == nullptr) return Match::partial;

    std::vector<std::uint8_t> old(compareChunk);
    const std::uint64_t oldLength = expected.head.fileLength;
    const bool dataMatches = readPieces(
        file, head.size(), oldLength - head.size(), chunk,
        [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
            return oldArchive->readAt(at, old.data(), n) == n &&
                   std::equal(bytes, bytes + n, old.data());
        });
    if (!dataMatches) return Match::partial;
    std::uint64_t payloadStart = oldLength;
    for (const Payload& payload : expected.payloads) {
        const bool payloadMatches = readPieces(
            file, payloadStart, payload.length, chunk,
            [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
                return std::equal(bytes, bytes + n, payload.bytes + (at - payloadStart));
            });
        if (!payloadMatches) return Match::partial;
        payloadStart += payload.length;
    }
    return Match::complete;
}

// Removes what lies under the discard name when it is a cut-short update of `expected`.
// True when the name is free afterwards.
bool tidyDiscarded(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                   const ExpectedUpdate& expected) {
    OpenFailure failure{};
    std::unique_ptr<File> discarded = files.openForUpdate(paths.discard, &failure);
    if (!discarded) {
        if (failure == OpenFailure::missing) return true;
        host.explain("cannot open " + paths.discard + ": " + describe(failure));
        return false;
    }
    bool removed = false;
    if (compareWithUpdate(*discarded, expected, nullptr) == Match::foreign) {
        host.explain("a foreign file lies under " + paths.discard + "; left alone");
    } else {
        // Emptied and closed before its name goes: a full volume may hold on to the name of
        // an open file.
        removed = discarded->discard();
        if (!removed)
            host.explain("cannot remove the cut-short archive " + paths.discard + ": " +
                             discarded->lastFailure());
        else
            host.trace("removed the cut-short archive " + paths.discard + " of an interrupted run");
    }
    closeQuietly(discarded);
    return removed;
}

// With no backup, a cut-short archive may still wait under the discard name from a drop
// that stopped before removing it. It is judged against the update of the archive now in
// place, or, once that is updated, against the archive itself.
void tidyDiscardedBeside(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                         const PatchPayloads& payloads) {
    if (!files.findFirst(paths.discard)) return;
    std::unique_ptr<File> archive = files.openForReading(paths.archive);
    if (!archive) return;
    ArchiveHead head = readArchiveHead(*archive);
    closeQuietly(archive);
    std::optional<ExpectedUpdate> expected;
    switch (updateStateOf(head)) {
        case UpdateState::pending:
            expected = expectedUpdateOf(std::move(head), payloads);
            break;
        case UpdateState::applied: {
            // The head is already the update's; the old length is what precedes the payloads.
            const std::uint64_t growth = totalLength(payloads);
            if (head.fileLength >= growth) {
                head.fileLength -= growth;
                expected = ExpectedUpdate{std::move(head), payloads};
            }
            break;
        }
        case UpdateState::cannotTell:
            break;
    }
    if (expected) tidyDiscarded(files, host, paths, *expected);
}

// A flush that fails leaves the backup in place, which is always safe; it is not retried
// (the system may have dropped what it failed to write).
bool flushed(HostInterface& host, File& file) {
    try {
        file.flush();
        return true;
    } catch (const FileError& error) {
        host.explain(error.what());
        return false;
    }
}

// Drops a cut-short new archive and gives the backup the archive's name back, never removing
// the archive's name from the only usable archive.
bool dropAndRestore(FileSystem& files, HostInterface& host, std::unique_ptr<File>& archive,
                    std::unique_ptr<File>& backup, const ArchivePaths& paths, const ExpectedUpdate& expected) {
    if (archive->isReachedBy(paths.discard)) {
        // It already bears the discard name too (a move aside torn by a power cut, or a link
        // whose old name a full volume would not let go): the archive's name can go, the
        // file stays under the other, empty.
        if (!archive->discard()) {
            host.explain("cannot remove the archive's name of a cut-short archive: " +
                             archive->lastFailure());
            return false;
        }
        closeQuietly(archive);
        if (backup->rename(paths.archive)) {
            host.trace("gave the cut-short archive up and the backup the archive's name back");
            return true;
        }
        host.explain("cannot give the backup the archive's name back: " + backup->lastFailure());
        return false;
    }
    tidyDiscarded(files, host, paths, expected);
    return restoreInPlaceOf(files, host, archive, backup, paths);
}

// The end of a recovery that found the backup name on no backup of its own (a second name of
// the archive, or an empty placeholder) and gave that name up (`givenUp`), or could not. Once
// it is gone, the archive lies alone, as if no backup had been there, and what waits under the
// discard name is tidied beside it.
Recovery afterGivingUpTheBackupName(FileSystem& files, HostInterface& host,
                                    std::unique_ptr<File>& backup, bool givenUp,
                                    const std::string& what, const ArchivePaths& paths,
                                    const PatchPayloads& payloads) {
    closeQuietly(backup);
    if (!givenUp) {
        host.explain("cannot remove " + what);
        return Recovery::blocked;
    }
    tidyDiscardedBeside(files, host, paths, payloads);
    return Recovery::resolved;
}

}  // namespace

Recovery recoverInterruptedRun(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                               const PatchPayloads& payloads) {
    OpenFailure failure{};
    std::unique_ptr<File> backup = files.openForUpdate(paths.backup, &failure);
    if (!backup) {
        switch (failure) {
            case OpenFailure::missing:
                tidyDiscardedBeside(files, host, paths, payloads);
                return Recovery::none;
            case OpenFailure::notAFile:
                host.explain("a foreign file lies under the backup name " + paths.backup +
                                 "; left alone");
                return Recovery::foreignBackup;
            default:
                host.explain("cannot open the backup " + paths.backup + ": " +
                                 describe(failure) + " (another run may be at work)");
                return Recovery::blocked;
        }
    }
    // One file under both names: a move aside torn by a power cut, or the link-then-unlink
    // rename of a file system that cannot refuse to replace, stopped halfway.
    if (backup->isReachedBy(paths.archive)) {
        const bool removed = backup->removeName();
        if (removed)
            host.trace("removed " + paths.backup +
                           ", a second name of the archive left by an interrupted run");
        return afterGivingUpTheBackupName(files, host, backup, removed,
                                          "the backup name of " + paths.archive, paths, payloads);
    }
    if (backup->length() == 0) {
        // Nobody's data: the placeholder a move aside makes under the backup name where the
        // file system can neither rename without replacing nor link, left by a crash.
        const bool removed = backup->discard();
        if (removed) host.trace("removed the empty " + paths.backup + " left by an interrupted run");
        return afterGivingUpTheBackupName(files, host, backup, removed, "the empty file " + paths.backup,
                                          paths, payloads);
    }

    ArchiveHead backupHead = readArchiveHead(*backup);
    if (updateStateOf(backupHead) != UpdateState::pending) {
        host.explain("a foreign file lies under the backup name " + paths.backup +
                         "; left alone");
        closeQuietly(backup);
        return Recovery::foreignBackup;
    }
    host.trace("found the old archive under the backup name " + paths.backup + ": a run was interrupted");
    std::unique_ptr<File> archive = files.openForUpdate(paths.archive, &failure);
    if (!archive && failure != OpenFailure::missing) {
        host.explain("cannot open the archive " + paths.archive + " beside a backup: " +
                         describe(failure));
        closeQuietly(backup);
        return Recovery::blocked;
    }
    const std::optional<ExpectedUpdate> expected = expectedUpdateOf(backupHead, payloads);
    if (!archive) {
        // Moved aside and never rewritten, or its cut-short rewrite already dropped.
        if (!backup->rename(paths.archive)) {
            host.explain("cannot give the backup the archive's name back: " +
                             backup->lastFailure());
            closeQuietly(backup);
            return Recovery::blocked;
        }
        host.trace("no archive beside it: gave the backup the archive's name back");
        closeQuietly(backup);
        if (expected) tidyDiscarded(files, host, paths, *expected);
        return Recovery::resolved;
    }
    if (!expected) {
        // A run's backup whose update cannot be worked out (a row without its entry) cannot be
        // told from what lies beside it.
        host.explain("cannot work out the update of the backup " + paths.backup);
        closeQuietly(archive);
        closeQuietly(backup);
        return Recovery::blocked;
    }

    const Match match = compareWithUpdate(*archive, *expected, backup.get());
    Recovery result = Recovery::resolved;
    switch (match) {
        case Match::complete:
            // Complete perhaps only in the system's cache (a run killed before its flush):
            // the backup may go only once the update is on stable storage.
            if (!flushed(host, *archive)) {
                host.explain("cannot flush the complete update " + paths.archive +
                                 "; its backup stays beside it");
            } else if (!backup->removeName() && !backup->discard()) {
                // Where a full volume holds on to the name of an open file, the backup,
                // worth nothing beside the update now on stable storage, is emptied and
                // closed first.
                host.explain("cannot remove the backup " + paths.backup +
                                 " beside the complete update (" + backup->lastFailure() +
                                 "); left as it is");
            } else {
                host.trace("the archive beside it is the complete update: flushed it and removed the "
                               "backup");
            }
            break;
        case Match::partial:
            host.trace("the archive beside it is a cut-short update");
            if (!dropAndRestore(files, host, archive, backup, paths, *expected)) {
                host.explain("cannot put the backup back in place of a cut-short archive");
                result = Recovery::blocked;
            }
            break;
        case Match::foreign:
            host.explain("the archive did not come from the backup beside it; both left alone");
            result = Recovery::foreignArchive;
            break;
    }
    closeQuietly(archive);
    closeQuietly(backup);
    if (result == Recovery::resolved && match == Match::partial) tidyDiscarded(files, host, paths, *expected);
    return result;
}

}  // namespace velmora
