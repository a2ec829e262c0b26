// Where the archive, and the files an update keeps beside it, lie under the install
// directory. Paths in the core are Windows paths in UTF-8. Each must fit 1024 bytes with its
// NUL as code page 932 counts them, the code page every path of the game is written in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// The length of the UTF-8 `text` in code page 932: one byte for ASCII and half-width katakana,
// two for every other character (those the code page lacks are counted as if it had them),
// four for a character beyond the BMP. Bytes that are no UTF-8 (pack/Utf8.h: overlong forms
// and surrogates among them) count one each, so that no spelling counts shorter than its
// shortest form.
std::size_t codePage932Length(std::string_view text);

}  // namespace velmora
