#include "update/ArchiveLookup.h"

#include <algorithm>
#include <cstring>

namespace velmora {

bool findInstallDir(Registry& registry, std::string& installDir) {
    installDir.clear();
    // Room for any value that fits 1024 bytes in code page 932, which takes up to two bytes
    // for a character that UTF-8 writes in three.
    char buffer[pathBufferSize * 2];
    std::size_t delivered = 0;
    if (!registry.readRegistryValue(Hive::localMachine, std::string(installKeyPath),
                                    std::string(installValueName), buffer, sizeof buffer,
                                    delivered))
        return false;
    // Only the delivered bytes are looked at. Data without a NUL is taken whole when a NUL
    // would still have fitted.
    delivered = std::min(delivered, sizeof buffer);
    const void* nul = std::memchr(buffer, 0, delivered);
    const std::size_t length =
        nul ? std::size_t(static_cast<const char*>(nul) - buffer) : delivered;
    const std::string_view value(buffer, length);
    if (codePage932Length(value) >= pathBufferSize) return false;
    installDir.assign(value);
    return true;
}

ArchiveLocation locateArchive(Registry& registry) {
    ArchiveLocation location;
    std::string installDir;
    if (!findInstallDir(registry, installDir)) return location;
    location.paths = archivePathsFor(installDir);
    if (!location.paths) {
        // A directory too long for the archive's path cannot hold the archive we could name.
        location.why = "the install directory is too long to hold the archive's path";
        location.missing = Outcome::archiveNotFound;
    }
    return location;
}

}  // namespace velmora
