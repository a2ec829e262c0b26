// Applies the patch set to the archive: the fourteen entries are pointed at payloads appended
// after the old end of the file, and nothing else in the old bytes changes.
#pragma once

#include <cstdint>
#include <memory>

#include "pack/ArchiveHead.h"
#include "pack/ArchivePaths.h"
#include "patchset/PayloadStore.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"

namespace velmora {

// Rewrites, in a readable head, every entry matching a row to point at that row's payload
// appended after the old end of the file: storageMode 0, both lengths the payload's,
// dataOffset the running offset, which advances once per row, so entries sharing a name
// share its one copy. False, with the head partly rewritten, when some row matches no entry.
bool rewriteDirectory(ArchiveHead& head, const PatchPayloads& payloads);

// The whole update of the archive held in `archive`, opened for update by the caller, whose
// head, read through it, the probe found pending. Whether the archive can take the update (its
// offsets stay within 32 bits, every row finds its entry) is settled in memory first, in
// `head`: an archive that cannot take it keeps its name and is never moved. Only then does it
// move aside to the backup name, still held, so that no other run can act on it until its
// name is removed; the new archive is written strictly in increasing offsets (the rewritten
// head, the old data area, the payloads), so that at every moment it is a start of the
// complete update.
//
// True once the new archive is written, flushed and closed, even if the backup's name cannot
// be removed afterwards: `archive` then holds the old archive with its name removed, which
// the caller closes once the outcome is shown, since that frees its space, which can take a
// while on a large archive. False for every failure detected, `archive` then closed and back
// under its name unchanged (unless the restoring rename itself failed, which leaves it under
// the backup name). An error raised while writing is such a failure: none passes out.
bool applyPatchSet(FileSystem& files, HostInterface& host, const ArchivePaths& paths,
                   std::unique_ptr<File>& archive, ArchiveHead& head, const PatchPayloads& payloads);

// The old data area is copied in pieces that end at multiples of copyPieceSize, with progress
// reported between them. A copy can share blocks (copy_file_range on btrfs and XFS, block
// cloning on ReFS) only from an offset aligned to the file system's block, so the piece that
// starts just after the directory first runs to the next multiple of copyAlignment, a
// multiple of every block size in use.
inline constexpr std::uint64_t copyPieceSize = std::uint64_t{8} << 20;
inline constexpr std::uint64_t copyAlignment = std::uint64_t{64} << 10;

}  // namespace velmora
