// The recovery of an interrupted run, on arbitrary pairs of files under the backup and the
// archive name. Only a backup a run could have left (a well-formed archive whose update is
// pending) is acted on. Beside it, an archive no longer than the backup's update whose head is
// that update's (or zeros where it never reached the disk), or no archive's head at all, came
// from a run: complete, it stays and the backup goes; otherwise it goes and the backup takes
// its place. Anything else stays as found. A full run afterwards must not lose either file.
//
// Input: a mode byte, four bytes K (little-endian), then the backup's bytes B. Modes, mod 5:
//   0  no archive;
//   1  B is split at K mod (|B|+1): the front is the backup, the rest the archive;
//   2  the archive is the first K mod (|U|+1) bytes of B's update U (the cut-short write);
//   3  the archive is U with the byte at K mod |U| changed by K's top byte (or'ed with 1);
//   4  the archive is U followed by K mod 8 + 1 more bytes.
// Where B has no update, modes 2-4 take B's own bytes in place of U.
#include "FuzzSupport.h"
#include "pack/ArchivePaths.h"
#include "pack/ArchiveRecovery.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::fuzz {

namespace {
constexpr std::size_t controlBytes = 5;
}  // namespace

std::vector<Bytes> seedInputs() {
    std::vector<Bytes> inputs;
    auto add = [&](std::uint8_t mode, std::uint32_t k, const Bytes& backup) {
        Bytes input{mode, std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16),
                    std::uint8_t(k >> 24)};
        input.insert(input.end(), backup.begin(), backup.end());
        inputs.push_back(std::move(input));
    };
    const std::vector<Bytes> archives = seedArchives();
    for (std::size_t i = 0; i < archives.size(); ++i) {
        const auto size = std::uint32_t(archives[i].size());
        add(0, 0, archives[i]);
        add(1, size / 2, archives[i]);
        // Cut short: before the first byte, inside the payloads, after the last byte.
        add(2, 0, archives[i]);
        add(2, size + 70000, archives[i]);
        add(2, size + std::uint32_t(documentedGrowth), archives[i]);
        add(3, 0x80000000u | std::uint32_t(i * 97), archives[i]);
        add(4, std::uint32_t(i), archives[i]);
    }
    return inputs;
}

}  // namespace velmora::fuzz

namespace {

using namespace velmora;
using namespace velmora::fuzz;
using testing::archivePath;
using testing::backupPath;

// Whether `archive` came from a run updating the archive whose update is `update`.
bool cameFromTheUpdate(const Bytes& archive, const Bytes& update, std::uint64_t headLength) {
    if (archive.size() > update.size()) return false;
    const std::size_t head = std::size_t(std::min<std::uint64_t>(archive.size(), headLength));
    for (std::size_t i = 0; i < head; ++i)
        if (archive[i] != update[i] && archive[i] != 0) return !readLayout(archive).wellFormed;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < controlBytes) return 0;
    const std::uint8_t mode = data[0] % 5;
    const std::uint32_t k = le32(data + 1);
    Bytes backup(data + controlBytes, data + size);
    std::optional<Bytes> archive;
    const std::optional<Bytes> backupUpdated = expectedUpdatedArchive(backup);
    const Bytes& base = backupUpdated ? *backupUpdated : backup;
    switch (mode) {
        case 0:
            break;
        case 1: {
            const std::size_t split = k % (backup.size() + 1);
            archive = Bytes(backup.begin() + long(split), backup.end());
            backup.resize(split);
            break;
        }
        case 2:
            archive = Bytes(base.begin(), base.begin() + long(k % (base.size() + 1)));
            break;
        case 3:
            archive = base;
            if (!archive->empty()) (*archive)[k % archive->size()] ^= std::uint8_t((k >> 24) | 1);
            break;
        case 4:
            archive = base;
            archive->insert(archive->end(), k % 8 + 1, std::uint8_t(k >> 8));
            break;
    }
    // The backup's update, for the backup as it finally stands.
    const std::optional<Bytes> update = mode == 1 ? expectedUpdatedArchive(backup) : backupUpdated;
    const bool backupIsARuns = expectedProbe(backup) == ProbeVerdict::pending;

    testing::FakePlatform platform;
    platform.setInstallDir(testing::installDir);
    platform.put(backupPath, backup);
    if (archive) platform.put(archivePath, *archive);

    const ArchivePaths paths = *archivePathsFor(testing::installDir);
    recoverInterruptedRun(platform, platform, paths, testing::carriedPayloads());
    FUZZ_CHECK(platform.openFiles() == 0);
    const testing::Disk files = platform.files();
    const auto at = [&](const std::string& path) { return fileAt(files, path); };
    // What must have become of the pair.
    std::optional<Bytes> settledArchive;
    bool backupStays = true;
    if (backupIsARuns && !archive) {
        settledArchive = backup;
        backupStays = false;
    } else if (backupIsARuns && update) {
        if (cameFromTheUpdate(*archive, *update, readLayout(backup).directoryEnd)) {
            settledArchive = *archive == *update ? *update : backup;
            backupStays = false;
        }
    }
    if (backup.empty()) {
        // Nobody's data: the placeholder a move aside makes under the backup name on a file
        // system without links, left by a crash. It goes, whatever lies beside it.
        backupStays = false;
        settledArchive = archive;
    } else if (backupStays) {
        settledArchive = archive;
    }
    FUZZ_CHECK(files.size() == std::size_t(backupStays) + std::size_t(settledArchive.has_value()));
    FUZZ_CHECK(!settledArchive || (at(archivePath) && *at(archivePath) == *settledArchive));
    FUZZ_CHECK(!backupStays || (at(backupPath) && *at(backupPath) == backup));

    // A full run next: it recovers nothing more, and loses nothing either.
    platform.relaunch();
    Outcome outcome{};
    try {
        outcome = runUpdate(platform);
    } catch (const FileError&) {
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(platform.openFiles() == 0);
    FUZZ_CHECK(platform.disk().outOfOrderWrites == 0);
    const testing::Disk after = platform.files();
    if (backupStays) {
        // Nothing moves beside a backup left alone.
        FUZZ_CHECK(after == files);
        FUZZ_CHECK(outcome != Outcome::updateSucceeded);
    } else if (!settledArchive) {
        // Only an empty placeholder was there: no archive, and none made.
        FUZZ_CHECK(after.empty());
    } else {
        FUZZ_CHECK(after.size() == 1);
        const std::optional<Bytes> settledUpdate =
            expectedProbe(*settledArchive) == ProbeVerdict::pending
                ? expectedUpdatedArchive(*settledArchive)
                : std::nullopt;
        FUZZ_CHECK(fileAt(after, archivePath) &&
                   *fileAt(after, archivePath) == (settledUpdate ? *settledUpdate : *settledArchive));
    }
    return 0;
}
