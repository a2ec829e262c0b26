// Puts the old archive back under its name in place of a new archive cut short: after a
// failed rewrite, and when the recovery finds what an interrupted one left.
#pragma once

#include <memory>

#include "pack/ArchivePaths.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"

namespace velmora {

// Gives `backup`, the old archive under the backup name, the archive's name back in place of
// `cutShort`, a new archive under the archive's name that is provably a run's own and
// incomplete, and gives that one up; both are held by the caller, and `cutShort` is closed
// here. The cut-short archive first steps aside to the discard name, so that the archive's
// name holds a file at every step. Where that move is refused (a full ntfs-3g volume cannot
// move an open file's name; something else lies under the discard name), it is given up in
// place, emptied and closed before its name goes, which every volume can do, full or not.
// True when the backup bears the archive's name again; says what failed otherwise.
bool restoreInPlaceOf(FileSystem& files, HostInterface& host, std::unique_ptr<File>& cutShort,
                      std::unique_ptr<File>& backup, const ArchivePaths& paths);

}  // namespace velmora
