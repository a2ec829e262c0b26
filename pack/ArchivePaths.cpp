#include "pack/ArchivePaths.h"

#include "pack/Utf8.h"

namespace velmora {

namespace {

constexpr std::string_view archiveSuffix = "\\Data\\Data09.pak";
constexpr std::string_view backupSuffix = "\\Data\\Data09.$$$";
constexpr std::string_view discardSuffix = "\\Data\\Data09.$$~";

}  // namespace

std::size_t codePage932Length(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = nextCodePoint(text, at);
        if (code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F) || isNotUtf8(code)) length += 1;
        else if (code < 0x10000) length += 2;
        else length += 4;
    }
    return length;
}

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
