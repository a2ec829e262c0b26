#include "pack/UpdateProbe.h"

#include <memory>

#include "pack/PackFormat.h"
#include "patchset/PatchSet.h"

namespace velmora {

namespace {

// A rewrite cut short keeps its whole new directory while the payloads it points at, appended
// last, are missing: the update counts as made only once every patched entry's data is there.
bool patchedDataPresent(const PackHeader& header, const std::uint8_t* directory,
                        std::uint64_t fileLength) {
    const std::size_t fieldSize = header.entrySize - entryFixedSize;
    const std::uint64_t dataStart = packHeaderSize + std::uint64_t(directorySize(header));
    for (std::int32_t i = 0; i < header.entryCount; ++i) {
        const std::uint8_t* entry = directory + std::size_t(i) * header.entrySize;
        const PackEntry fields = readPackEntry(entry);
        if (fields.storageMode != 0 ||
            dataStart + fields.dataOffset + fields.lengthA <= fileLength)
            continue;
        for (const PatchItem& row : patchSet)
            if (namesMatch(entry + entryFixedSize, fieldSize, row.entryName)) return false;
    }
    return true;
}

}  // namespace

UpdateState isUpdatePending(Platform& platform, const std::string& archivePath) {
    auto file = platform.openForReading(archivePath);
    if (!file) return UpdateState::cannotTell;

    const std::uint64_t fileLength = file->length();
    std::uint8_t headerBytes[packHeaderSize];
    if (file->read(headerBytes, sizeof headerBytes) != sizeof headerBytes) {
        file->close();
        return UpdateState::cannotTell;
    }
    const PackHeader header = readPackHeader(headerBytes);
    if (checkHeader(header, fileLength) != DirectoryCheck::ok) {
        file->close();
        return UpdateState::cannotTell;
    }

    // Sized only after the header proved the directory lies inside the file.
    const std::uint32_t size = directorySize(header);
    auto directory = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::size_t delivered = file->read(directory.get(), size);
    file->close();
    if (delivered != size || checkNames(header, directory.get()) != DirectoryCheck::ok)
        return UpdateState::cannotTell;

    const std::size_t fieldSize = header.entrySize - entryFixedSize;
    for (std::int32_t i = 0; i < header.entryCount; ++i) {
        const std::uint8_t* entry = directory.get() + std::size_t(i) * header.entrySize;
        if (namesMatch(entry + entryFixedSize, fieldSize, keyEntryName)) {
            if (readPackEntry(entry).storageMode != 0) return UpdateState::pending;
            return patchedDataPresent(header, directory.get(), fileLength)
                       ? UpdateState::applied
                       : UpdateState::cannotTell;
        }
    }
    return UpdateState::cannotTell;
}

}  // namespace velmora
