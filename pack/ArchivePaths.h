// Where the archive, and the files an update keeps beside it, lie under the install
// directory. Paths in the core are Windows paths in UTF-8. Each must fit 1024 bytes with its
// NUL as code page 932 counts them, the code page every path of the game is written in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace velmora {

inline constexpr std::size_t pathBufferSize = 1024;

struct ArchivePaths {
    std::string installDir;
    std::string archive;  // Data\Data09.pak
    std::string backup;   // Data\Data09.$$$: the old archive while the new one is written
    // Data\Data09.$$~: a new archive cut short, moved aside so that the backup can take the
    // archive's name back before the cut-short one is removed.
    std::string discard;
};

// The paths under `installDir`, or nothing when they would not fit their buffers.
std::optional<ArchivePaths> archivePathsFor(std::string_view installDir);

}  // namespace velmora
