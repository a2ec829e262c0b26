#include "pack/ArchiveRestore.h"

namespace velmora {

namespace {

// What was just emptied under another name of it: gone once it is still empty and ours alone.
void discardEmptied(FileSystem& files, HostInterface& host, const std::string& path) {
    std::unique_ptr<File> emptied = files.openForUpdate(path);
    if (!emptied) return;
    try {
        if (emptied->length() == 0 && !emptied->discard())
            host.explain("cannot remove the emptied " + path + " (" + emptied->lastFailure() +
                             "); the next run will");
    } catch (const FileError& error) {
        host.explain(error.what());
    }
    closeQuietly(emptied);
}

}  // namespace

bool restoreInPlaceOf(FileSystem& files, HostInterface& host, std::unique_ptr<File>& cutShort,
                      std::unique_ptr<File>& backup, const ArchivePaths& paths) {
    if (cutShort->rename(paths.discard)) {
        if (!backup->rename(paths.archive)) {
            const std::string refusal = backup->lastFailure();
            if (backup->lastFailureWasForRoom()) {
                // A full volume may need room to let the backup's old name go while the
                // backup is held (ntfs-3g hides a held file under another name first): the
                // cut-short file, ours and worth nothing, gives its room back, and the backup
                // tries once more. Should that fail too, the backup lies alone, beside no
                // archive, which the next run's recovery puts back.
                const bool gone = cutShort->discard();
                cutShort.reset();
                if (gone && backup->rename(paths.archive)) return true;
                host.explain("cannot give the backup " + paths.backup +
                                 " the archive's name back: " + refusal + "; the next run will");
                return false;
            }
            host.explain("cannot give the backup " + paths.backup + " the archive's name back: " +
                             refusal);
            // The archive's name holds a file again, cut short, beside the backup: the next
            // run's recovery knows that pair.
            cutShort->rename(paths.archive);
            closeQuietly(cutShort);
            return false;
        }
        if (!cutShort->discard())
            host.explain("cannot remove the cut-short archive " + paths.discard + " (" +
                             cutShort->lastFailure() + "); the next run will");
        cutShort.reset();
        host.trace("gave the cut-short archive up and the backup the archive's name back: the "
                       "archive is as it was");
        return true;
    }
    host.explain("cannot move the cut-short archive aside to " + paths.discard + " (" +
                     cutShort->lastFailure() + "); giving it up in place");
    // A move by link and unlink that a full volume stopped halfway leaves it under both names.
    const bool alsoAside = cutShort->isReachedBy(paths.discard);
    const bool gone = cutShort->discard();
    if (!gone)
        host.explain("cannot remove the cut-short archive " + paths.archive + ": " +
                         cutShort->lastFailure());
    cutShort.reset();
    if (!gone) return false;
    if (!backup->rename(paths.archive)) {
        host.explain("cannot give the backup " + paths.backup + " the archive's name back: " +
                         backup->lastFailure() + "; the next run will");
        return false;
    }
    if (alsoAside) discardEmptied(files, host, paths.discard);
    host.trace("gave the cut-short archive up and the backup the archive's name back: the "
                   "archive is as it was");
    return true;
}

}  // namespace velmora
