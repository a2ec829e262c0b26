#include "pack/ArchivePaths.h"

namespace velmora {

namespace {

constexpr std::string_view archiveSuffix = "\\Data\\Data09.pak";
constexpr std::string_view backupSuffix = "\\Data\\Data09.$$$";
constexpr std::string_view discardSuffix = "\\Data\\Data09.$$~";

}  // namespace

std::size_t codePage932Length(std::string_view text) {
    std::size_t length = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t size = lead < 0x80           ? 1
                                 : (lead >> 5) == 0x6  ? 2
                                 : (lead >> 4) == 0xE  ? 3
                                 : (lead >> 3) == 0x1E ? 4
                                                       : 0;
        bool valid = size != 0 && at + size <= text.size();
        char32_t code = size == 1 ? lead : size == 2 ? lead & 0x1F : size == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t i = 1; valid && i < size; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            ++length;
            ++at;
            continue;
        }
        at += size;
        if (code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F)) length += 1;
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
