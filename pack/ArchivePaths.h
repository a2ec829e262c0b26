// Where the archive and its backup lie under the install directory. Paths in the core are
// Windows paths in UTF-8, limited like the fixed buffers of the original program: 1024
// bytes including the NUL.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

inline constexpr std::size_t pathBufferSize = 1024;
inline constexpr std::string_view archiveSuffix = "\\Data\\Data09.pak";
inline constexpr std::string_view backupSuffix = "\\Data\\Data09.$$$";

// Whether installDir followed by either suffix fits a path buffer with its NUL.
inline bool fitsPathBuffer(std::string_view installDir) {
    return installDir.size() + archiveSuffix.size() < pathBufferSize;
}

}  // namespace velmora
