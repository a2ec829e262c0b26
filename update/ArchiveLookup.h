// Where the game's archive lies: the registry value, the install directory it holds, and the
// archive's paths under that directory. The update and the check look it up alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pack/ArchivePaths.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "update/Outcome.h"

namespace velmora {

inline constexpr std::string_view installKeyPath = "Software\\Quarvane\\Velmora\\1.00.000";
inline constexpr std::string_view installValueName = "InstallDir";

// Reads the install directory from the registry. False, with `installDir` empty, when the
// value is missing, unreadable, or does not fit 1024 bytes with its NUL in code page 932.
bool findInstallDir(Registry& registry, std::string& installDir);

// Whether a directory search finds anything for `path` ('*' and '?' are wildcards).
inline bool fileExists(FileSystem& files, const std::string& path) {
    return files.findFirst(path);
}

// The archive's paths under the registered install directory, or, when there are none, the
// outcome that says why: installDirNotFound, or archiveNotFound for a directory too long to
// hold the archive's path (with a line in `why` that says so).
struct ArchiveLocation {
    std::optional<ArchivePaths> paths;
    Outcome missing = Outcome::installDirNotFound;
    std::string why;
};
ArchiveLocation locateArchive(Registry& registry);

}  // namespace velmora
