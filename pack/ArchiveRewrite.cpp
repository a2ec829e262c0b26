#include "pack/ArchiveRewrite.h"

#include <memory>

#include "pack/ArchivePaths.h"

namespace velmora {

ImageCheck checkArchiveImage(const std::uint8_t* image, std::uint64_t length,
                             std::uint64_t growth) {
    if (length + growth > 0xFFFFFFFFu) return ImageCheck::tooLarge;
    if (image == nullptr) return ImageCheck::ok;
    if (length < packHeaderSize) return ImageCheck::malformed;
    const PackHeader header = readPackHeader(image);
    // An empty directory is well-formed; it simply matches no row.
    if (header.entryCount <= 0) return ImageCheck::ok;
    if (checkHeader(header, length) != DirectoryCheck::ok ||
        checkNames(header, image + packHeaderSize) != DirectoryCheck::ok)
        return ImageCheck::malformed;
    return ImageCheck::ok;
}

bool rewriteDirectory(std::uint8_t* image, std::uint64_t length, const PatchPayloads& payloads) {
    const PackHeader header = readPackHeader(image);
    const std::size_t fieldSize = header.entrySize - entryFixedSize;
    std::uint32_t nextOffset =
        std::uint32_t(length) - directorySize(header) - std::uint32_t(packHeaderSize);
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        const std::uint32_t payloadLength = payloads[row].length;
        bool matched = false;
        for (std::int32_t k = 0; k < header.entryCount; ++k) {
            std::uint8_t* entry = image + packHeaderSize + std::size_t(k) * header.entrySize;
            if (namesMatch(entry + entryFixedSize, fieldSize, patchSet[row].entryName)) {
                writePackEntry(entry, PackEntry{payloadLength, payloadLength, 0, nextOffset});
                matched = true;
            }
        }
        if (!matched) return false;
        nextOffset += payloadLength;
    }
    return true;
}

namespace {

// Puts the archive back under its name after the rewrite failed past the rename. The rename
// never replaces, so a partly written new archive has to go first.
void restoreBackup(Platform& platform, const std::string& backupPath,
                   const std::string& archivePath, bool removeNewArchive) {
    if (removeNewArchive) platform.deleteFile(archivePath);
    platform.renameFile(backupPath, archivePath);
}

}  // namespace

bool applyPatchSet(Platform& platform, const std::string& installDir,
                   const std::string& archivePath) {
    if (!fitsPathBuffer(installDir)) return false;
    // Looked up before the archive is touched, so a program missing one moves nothing.
    const auto payloads = loadPatchPayloads(platform);
    if (!payloads) return false;
    const std::uint64_t growth = totalLength(*payloads);

    std::unique_ptr<ImageBuffer> imageBuffer;
    std::uint8_t* image = nullptr;
    std::uint64_t length = 0;
    {
        auto file = platform.openForReading(archivePath);
        if (!file) return false;
        length = file->length();
        if (checkArchiveImage(nullptr, length, growth) != ImageCheck::ok) {
            file->close();
            return false;
        }
        imageBuffer = platform.allocateImage(length);
        image = imageBuffer->data();
        const std::size_t delivered = file->read(image, length);
        file->close();
        if (delivered != length) return false;
    }
    if (checkArchiveImage(image, length, growth) != ImageCheck::ok) return false;

    const std::string backupPath = installDir + std::string(backupSuffix);
    if (!platform.renameFile(archivePath, backupPath)) return false;

    if (!rewriteDirectory(image, length, *payloads)) {
        restoreBackup(platform, backupPath, archivePath, false);
        return false;
    }

    auto out = platform.createForWriting(archivePath);
    if (!out) {
        restoreBackup(platform, backupPath, archivePath, false);
        return false;
    }
    try {
        out->write(image, length);
        for (const Payload& payload : *payloads) out->write(payload.bytes, payload.length);
        // The old archive may only go once the new one is on stable storage.
        out->flush();
        out->close();
    } catch (const FileError&) {
        out.reset();  // closes what is left of the handle, quietly
        restoreBackup(platform, backupPath, archivePath, true);
        return false;
    }
    platform.deleteFile(backupPath);
    return true;
}

}  // namespace velmora
