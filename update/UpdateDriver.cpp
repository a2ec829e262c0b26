#include "update/UpdateDriver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "pack/ArchivePaths.h"
#include "pack/ArchiveRewrite.h"
#include "pack/UpdateProbe.h"

namespace velmora {

namespace {

// The outcome texts, code page 932, written byte by byte so that no editor or compiler
// charset can alter them.

// インストール先が検出できませんでした。
constexpr std::string_view installDirNotFoundText =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x8b\x90\xe6\x82\xaa\x8c\x9f"
    "\x8f\x6f\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd"
    "\x81\x42";
// アップデート対象となるファイルが見つかりませんでした。
constexpr std::string_view archiveNotFoundText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x91\xce\x8f\xdb\x82\xc6"
    "\x82\xc8\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2"
    "\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";
// すでにアップデートは行なわれています。
constexpr std::string_view alreadyMadeText =
    "\x82\xb7\x82\xc5\x82\xc9\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67"
    "\x82\xcd\x8d\x73\x82\xc8\x82\xed\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7"
    "\x81\x42";
// アップデートに失敗しました。
constexpr std::string_view updateFailedText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73"
    "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";
// アップデートは正常に終了しました。
constexpr std::string_view updateSucceededText =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xcd\x90\xb3\x8f\xed"
    "\x82\xc9\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";

Outcome show(Platform& platform, Outcome outcome) {
    const OutcomeMessage message = outcomeMessage(outcome);
    platform.showMessage(message.text, message.icon);
    return outcome;
}

// Whether `archive` holds, from its start, the bytes of `image` followed by the payloads,
// for as many bytes as it has. Read in pieces: only the backup is ever held whole.
bool isPrefixOfRewrite(File& archive, std::uint64_t archiveLength, const std::uint8_t* image,
                       std::uint64_t imageLength, const PatchPayloads& payloads) {
    constexpr std::size_t chunkSize = 1 << 20;
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize);
    std::uint64_t remaining = archiveLength;
    auto compareWith = [&](const std::uint8_t* expected, std::uint64_t length) {
        while (length > 0 && remaining > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>({chunkSize, length, remaining}));
            if (archive.read(chunk.get(), n) != n || std::memcmp(chunk.get(), expected, n) != 0)
                return false;
            expected += n;
            length -= n;
            remaining -= n;
        }
        return true;
    };
    if (!compareWith(image, imageLength)) return false;
    for (const Payload& payload : payloads)
        if (!compareWith(payload.bytes, payload.length)) return false;
    return true;
}

enum class BackupVerdict { unrelated, archiveFromRewrite };

// Compares what lies under the two names with the rewrite the backup would produce.
BackupVerdict judgeBackup(Platform& platform, const std::string& backupPath,
                          const std::string& archivePath) {
    const auto payloads = loadPatchPayloads(platform);
    if (!payloads) return BackupVerdict::unrelated;
    const std::uint64_t growth = totalLength(*payloads);

    auto backup = platform.openForReading(backupPath);
    if (!backup) return BackupVerdict::unrelated;
    const std::uint64_t backupLength = backup->length();
    std::uint8_t headerBytes[packHeaderSize];
    // A header that could not have come from a rewrite rules the file out before it costs
    // more than these twelve bytes.
    if (checkArchiveImage(nullptr, backupLength, growth) != ImageCheck::ok ||
        backup->read(headerBytes, sizeof headerBytes) != sizeof headerBytes ||
        checkHeader(readPackHeader(headerBytes), backupLength) != DirectoryCheck::ok) {
        backup->close();
        return BackupVerdict::unrelated;
    }

    auto archive = platform.openForReading(archivePath);
    if (!archive) {
        backup->close();
        return BackupVerdict::unrelated;
    }
    const std::uint64_t archiveLength = archive->length();
    const std::uint64_t rewriteLength = backupLength + growth;
    BackupVerdict verdict = BackupVerdict::unrelated;
    if (archiveLength <= rewriteLength) {
        auto imageBuffer = platform.allocateImage(backupLength);
        std::uint8_t* image = imageBuffer->data();
        std::memcpy(image, headerBytes, sizeof headerBytes);
        const std::uint64_t rest = backupLength - sizeof headerBytes;
        if (backup->read(image + sizeof headerBytes, rest) == rest &&
            checkArchiveImage(image, backupLength, growth) == ImageCheck::ok &&
            rewriteDirectory(image, backupLength, *payloads) &&
            isPrefixOfRewrite(*archive, archiveLength, image, backupLength, *payloads)) {
            verdict = BackupVerdict::archiveFromRewrite;
        }
    }
    archive->close();
    backup->close();
    return verdict;
}

}  // namespace

OutcomeMessage outcomeMessage(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound:
            return {installDirNotFoundText, MessageIcon::error};
        case Outcome::archiveNotFound:
            return {archiveNotFoundText, MessageIcon::error};
        case Outcome::alreadyMade:
            return {alreadyMadeText, MessageIcon::information};
        case Outcome::updateFailed:
            return {updateFailedText, MessageIcon::error};
        case Outcome::updateSucceeded:
            break;
    }
    return {updateSucceededText, MessageIcon::information};
}

bool findInstallDir(Platform& platform, std::string& installDir) {
    installDir.clear();
    char buffer[pathBufferSize];
    std::size_t delivered = 0;
    if (!platform.readRegistryValue(Hive::localMachine, std::string(installKeyPath),
                                    std::string(installValueName), buffer, sizeof buffer,
                                    delivered))
        return false;
    // Only the delivered bytes are looked at. Data without a NUL is taken whole when a NUL
    // would still have fitted, as the original buffer would have held it.
    delivered = std::min(delivered, sizeof buffer);
    const void* nul = std::memchr(buffer, 0, delivered);
    const std::size_t length =
        nul ? std::size_t(static_cast<const char*>(nul) - buffer) : delivered;
    if (length >= sizeof buffer) return false;
    installDir.assign(buffer, length);
    return true;
}

bool fileExists(Platform& platform, const std::string& path) {
    return platform.findFirst(path);
}

// The rewrite leaves the old archive under the backup name only when it was cut short (a
// crash, a kill, power lost, an error raised while writing) or could not finish tidying up.
// What lies under the two names then tells which:
//  - no archive: it was moved aside and never rewritten; put it back;
//  - the archive is the rewrite of the backup, or a strict prefix of it: drop it and put the
//    backup back, so the update runs afresh. Even a complete rewrite goes: a run killed
//    between its last write and its flush leaves one complete only in the system's cache,
//    and deleting the backup on its strength would lose both to a power cut. Rewriting
//    costs time but flushes the new archive before the backup goes;
//  - anything else is not ours to judge: both stay, and the rewrite refuses to move the
//    archive onto the occupied backup name.
void recoverInterruptedRun(Platform& platform, const std::string& installDir,
                           const std::string& archivePath) {
    const std::string backupPath = installDir + std::string(backupSuffix);
    if (!platform.findFirst(backupPath)) return;
    if (!platform.findFirst(archivePath)) {
        platform.renameFile(backupPath, archivePath);
        return;
    }
    switch (judgeBackup(platform, backupPath, archivePath)) {
        case BackupVerdict::archiveFromRewrite:
            if (platform.deleteFile(archivePath)) platform.renameFile(backupPath, archivePath);
            break;
        case BackupVerdict::unrelated:
            break;
    }
}

Outcome runUpdate(Platform& platform) {
    std::string installDir;
    if (!findInstallDir(platform, installDir)) return show(platform, Outcome::installDirNotFound);
    // A directory too long for the archive's path cannot hold the archive we could name.
    if (!fitsPathBuffer(installDir)) return show(platform, Outcome::archiveNotFound);
    const std::string archivePath = installDir + std::string(archiveSuffix);

    recoverInterruptedRun(platform, installDir, archivePath);
    if (!fileExists(platform, archivePath)) return show(platform, Outcome::archiveNotFound);

    switch (isUpdatePending(platform, archivePath)) {
        case UpdateState::applied:
            return show(platform, Outcome::alreadyMade);
        case UpdateState::cannotTell:
            return show(platform, Outcome::updateFailed);
        case UpdateState::pending:
            break;
    }
    return show(platform, applyPatchSet(platform, installDir, archivePath)
                              ? Outcome::updateSucceeded
                              : Outcome::updateFailed);
}

}  // namespace velmora
