// Applies the patch set to the archive: the fourteen entries are pointed at payloads appended
// after the old end of the file, and nothing else in the old bytes changes.
#pragma once

#include <cstdint>
#include <memory>

#include "pack/ArchiveHead.h"
#include "pack/ArchivePaths.h"
#include "patchset/PayloadStore.h"
#include "platform/Platform.h"

namespace velmora {

// Rewrites, in a readable head, every entry matching a row to point at that row's payload
// appended after the old end of the file: storageMode 0, both lengths the payload's,
// dataOffset the running offset, which advances once per row, so entries sharing a name
// share its one copy. False, with the head partly rewritten, when some row matches no entry.
bool rewriteDirectory(ArchiveHead& head, const PatchPayloads& payloads);

// The whole update of the archive. The old archive is held open from before it moves aside
// to the backup name until its name is removed, so no other run can act on it meanwhile; the
// new archive is written strictly in increasing offsets (the rewritten head, the old data
// area, the payloads), so that at every moment it is a start of the complete update.
//
// True once the new archive is written, flushed and closed, even if the backup's name cannot
// be removed afterwards. False for every failure detected, the archive then back under its
// name unchanged (unless the restoring rename itself failed, which leaves it under the
// backup name). Raises FileError while the old archive's head is read, before anything has
// moved.
//
// On success `oldArchive`, when given, receives the old archive with its name removed: the
// caller closes it once the outcome is shown, since that frees its space, which can take a
// while on a large archive. Without it the file is closed here.
bool applyPatchSet(Platform& platform, const ArchivePaths& paths,
                   std::unique_ptr<File>* oldArchive = nullptr);

// The old data area is copied in pieces that end at multiples of copyPieceSize, with progress
// reported between them. A copy can share blocks (copy_file_range on btrfs and XFS, block
// cloning on ReFS) only from an offset aligned to the file system's block, so the piece that
// starts just after the directory first runs to the next multiple of copyAlignment, a
// multiple of every block size in use.
inline constexpr std::uint64_t copyPieceSize = std::uint64_t{8} << 20;
inline constexpr std::uint64_t copyAlignment = std::uint64_t{64} << 10;

}  // namespace velmora
