// Applies the patch set to the archive: the fourteen entries are pointed at payloads appended
// after the old end of the file, and nothing else in the old bytes changes.
#pragma once

#include <cstdint>
#include <string>

#include "pack/PackFormat.h"
#include "patchset/PayloadStore.h"
#include "platform/Platform.h"

namespace velmora {

enum class ImageCheck {
    ok,
    malformed,  // the directory does not fit the file, or a name is unterminated
    tooLarge,   // the rewritten archive would not fit 32-bit offsets
};

// Decided on the archive's length and image before anything on disk moves. `image` may be
// null to decide on the length alone (before the image is allocated).
ImageCheck checkArchiveImage(const std::uint8_t* image, std::uint64_t length,
                             std::uint64_t growth);

// Rewrites, in the image of a checked archive, every entry matching a row to point at that
// row's payload appended after the old end: storageMode 0, both lengths the payload's,
// dataOffset the running offset, which advances once per row, so entries sharing a name
// share its one copy. False, with the image partly rewritten, when some row matches no entry.
bool rewriteDirectory(std::uint8_t* image, std::uint64_t length, const PatchPayloads& payloads);

// The whole update of the archive at `archivePath`, its backup lying beside it under
// installDir's "Data\Data09.$$$" while the new archive is written. True once the new archive
// is written, flushed and closed, even if the backup cannot be deleted afterwards. False for
// every failure detected, the archive then back under its name unchanged (unless the
// restoring rename itself failed, which leaves it under the backup name). Raises FileError
// while the old archive is being read, before anything has moved.
bool applyPatchSet(Platform& platform, const std::string& installDir,
                   const std::string& archivePath);

}  // namespace velmora
