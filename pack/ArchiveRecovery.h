// Puts right what an interrupted update left, before anything else looks at the archive. It
// inverts the rewrite (ArchiveRewrite.h) and acts only on what a run of it could have left:
//  - the old archive under the backup name, recognised as a well-formed archive whose key
//    entry is still pending, and held alone while it is judged, so that a run still at work
//    on it (which holds it open) is never disturbed;
//  - a new archive under the archive's name recognised by its header and directory: those of
//    the backup's update, or zeros where a power cut kept the size but not the data, or no
//    well-formed header and directory at all (stale blocks where a power cut kept the size),
//    and no longer than the complete update. If every byte is the complete update it stays: it is
//    flushed and the backup goes. Otherwise it is dropped and the backup takes its name
//    back, so that the update runs afresh. Nothing under the archive's name is removed
//    before the backup has taken that name back;
//  - a cut-short archive moved aside to the discard name and not yet removed;
//  - an empty file under the backup name: the placeholder a move aside makes first on a file
//    system that cannot rename without replacing nor link (exFAT, FAT), left by a crash.
// Anything else is left as found.
#pragma once

#include <memory>

#include "pack/ArchivePaths.h"
#include "platform/Platform.h"

namespace velmora {

enum class Recovery {
    none,            // nothing lies under the backup name
    resolved,        // the backup was put back, or removed beside the complete update (or
                     // left beside it when it cannot be removed)
    foreignBackup,   // what lies under the backup name did not come from a run: left alone
    foreignArchive,  // the backup is a run's, the archive did not come from it: both left
    blocked,         // a run's backup could not be judged or acted on (another run or
                     // program holds it, a rename was refused): nothing changed
};

// Raises FileError from a failing read or flush; nothing has been renamed or removed then
// that a later run could not put right.
Recovery recoverInterruptedRun(Platform& platform, const ArchivePaths& paths);

// Gives `backup`, the old archive under the backup name, the archive's name back in place of
// `cutShort`, a new archive under the archive's name that is provably a run's own and
// incomplete, and gives that one up; both are held by the caller, and `cutShort` is closed
// here. The cut-short archive first steps aside to the discard name, so that the archive's
// name holds a file at every step. Where that move is refused (a full ntfs-3g volume cannot
// move an open file's name; something else lies under the discard name), it is given up in
// place, emptied and closed before its name goes, which every volume can do, full or not.
// True when the backup bears the archive's name again; says what failed otherwise.
bool restoreInPlaceOf(Platform& platform, std::unique_ptr<File>& cutShort,
                      std::unique_ptr<File>& backup, const ArchivePaths& paths);

}  // namespace velmora
