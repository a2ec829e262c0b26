#include "pack/ArchivePaths.h"

namespace velmora {

namespace {

constexpr std::string_view archiveSuffix = "\\Data\\Data09.pak";
constexpr std::string_view backupSuffix = "\\Data\\Data09.$$$";
constexpr std::string_view discardSuffix = "\\Data\\Data09.$$~";

}  // namespace

std::optional<ArchivePaths> archivePathsFor(std::string_view installDir) {
    // The suffixes are ASCII and of one length: one check covers every path.
    if (codePage932Length(installDir) + archiveSuffix.size() >= pathBufferSize) return std::nullopt;
    ArchivePaths paths;
    paths.installDir = std::string(installDir);
    paths.archive = paths.installDir + std::string(archiveSuffix);
    paths.backup = paths.installDir + std::string(backupSuffix);
    paths.discard = paths.installDir + std::string(discardSuffix);
    return paths;
}

}  // namespace velmora
