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

#include "pack/ArchivePaths.h"
#include "patchset/PayloadStore.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"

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

// A run's leftovers are judged against the update that `payloads` make of the backup. Raises
// FileError from a failing read or flush; nothing has been renamed or removed then that a
// later run could not put right.
Recovery recoverInterruptedRun(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                               const PatchPayloads& payloads);

}  // namespace velmora
