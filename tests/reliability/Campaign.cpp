/*
 * Builds the reference archives and the starting disks the reliability campaigns share, runs the
 * update once on a fake machine, and judges what each run left behind. reference() is computed
 * once, and every judging function compares disk contents against its original and updated bytes.
 * expectSafeEnding classifies the disk after a disturbed run and checks handles, write order and
 * message boxes against the outcome. It then relaunches the machine and requires one clean run to
 * reach the update with nothing left beside it. expectTruthful is the weaker check for disks that
 * have lost the archive.
 */
#include "Campaign.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/PackFormat.h"

namespace velmora::testing {

const Reference& reference() {
    // The lambda runs once, on the first call, and every later call returns the same object.
    static const Reference ref = [] {
        Reference r;
        r.original = buildArchive(sampleArchiveSpec());
        // The head is the 12 header bytes plus one fixed-size entry per archive entry; for
        // example, 3 entries of 40 bytes give 12 + 120 = 132.
        r.headLength = 12 + sampleArchiveSpec().entries.size() * sampleArchiveSpec().entrySize;
        // From the model, not from a run: every sweep then holds each disturbed run, and the
        // clean run after it, to bytes the code under test had no hand in.
        r.updated = updateOf(r.original);
        return r;
    }();
    return ref;
}

std::vector<Fixture> fixtures() {
    const Reference& ref = reference();
    // Cut inside the payloads: the new directory is whole, so only its length gives it away.
    const std::size_t cut = (ref.original.size() + ref.updated.size()) / 2;
    const Bytes partial(ref.updated.begin(), ref.updated.begin() + std::ptrdiff_t(cut));
    Bytes zeroTail = ref.updated;
    // Keeps the update's first original.size() bytes and zeros the rest; the update must be no
    // shorter than the original, or the fill would start past the end.
    std::fill(zeroTail.begin() + std::ptrdiff_t(ref.original.size()), zeroTail.end(), 0);
    // Turns a plain name-to-bytes map into the linked form the fixtures carry.
    auto disk = [](const Disk& d) { return diskWith(d).canonical(); };
    LinkedDisk bothNames;
    bothNames.contents = {ref.original};
    // Both names point at content 0, so one set of bytes sits under two names, as a hard link
    // would leave it.
    bothNames.names = {{archivePath, 0}, {backupPath, 0}};
    // Only the complete archive beside the backup counts as already updated, which lets a run on
    // it report failure with the update in place.
    return {
        {"pending", disk({{archivePath, ref.original}}), false},
        {"backup beside a partial archive", disk({{archivePath, partial}, {backupPath, ref.original}}), false},
        {"backup beside a complete archive", disk({{archivePath, ref.updated}, {backupPath, ref.original}}), true},
        {"backup beside payloads that never reached the disk",
         disk({{archivePath, zeroTail}, {backupPath, ref.original}}), false},
        {"backup alone", disk({{backupPath, ref.original}}), false},
        {"the archive under both names", bothNames, false},
    };
}

FakePlatform machineWith(const LinkedDisk& disk, const FileSystemTraits& fileSystem) {
    FakePlatform platform;
    platform.setInstallDir(installDir);
    platform.disk() = diskWith(disk);
    // Set after the disk is assigned, because diskWith's result would otherwise replace the chosen
    // file system.
    platform.disk().fileSystem = fileSystem;
    return platform;
}

FakePlatform machineWith(const Disk& disk, const FileSystemTraits& fileSystem) {
    return machineWith(diskWith(disk).canonical(), fileSystem);
}

FakePlatform machineWith(const FakeDisk& disk) {
    // The cast passes only the names and contents; the full flag is copied afterwards because the
    // delegated overload never sees it.
    FakePlatform platform = machineWith(static_cast<const LinkedDisk&>(disk), disk.fileSystem);
    platform.disk().full = disk.full;
    return platform;
}

// A FileError sets raised and a SimulatedCrash sets crashed, both leaving outcome empty; any other
// exception leaves the function.
RunEnd runOn(FakePlatform& platform) {
    RunEnd end;
    try {
        end.outcome = runUpdate(platform);
    } catch (const FileError&) {
        end.raised = true;
    } catch (const SimulatedCrash&) {
        end.crashed = true;
    }
    return end;
}

const char* endingName(Ending ending) {
    switch (ending) {
        case Ending::original: return "original";
        case Ending::updated: return "updated";
        case Ending::backupLeft: return "backup left";
        case Ending::originalAside: return "original aside";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

namespace {

// Whether the bytes start with a header and directory an archive could have: what stale
// blocks left by a power cut never do.
bool wellFormed(const Bytes& bytes) {
    // Anything shorter than the header cannot be read as one.
    if (bytes.size() < 12) return false;
    const PackHeader header = readPackHeader(bytes.data());
    if (checkHeader(header, bytes.size()) != DirectoryCheck::ok) return false;
    // Copies just the header and directory, only after checkHeader has accepted the header against
    // the whole length.
    Bytes head(bytes.begin(), bytes.begin() + std::ptrdiff_t(12 + directorySize(header)));
    return DirectoryView(head.data()).namesTerminated();
}

const Bytes* fileAt(const Disk& disk, const std::string& path) {
    const auto it = disk.find(path);
    return it != disk.end() ? &it->second : nullptr;
}

std::string describeFile(const Bytes* bytes) {
    const Reference& ref = reference();
    // Checked in order: missing, exact matches, a prefix of the update, an update in progress, and
    // anything else.
    if (!bytes) return "missing";
    if (*bytes == ref.original) return "original";
    if (*bytes == ref.updated) return "updated";
    const std::string size = std::to_string(bytes->size()) + " bytes";
    // For example, 1200 bytes matching the update's first 1200 read "first 1200 bytes of the
    // update".
    if (bytes->size() <= ref.updated.size() && std::equal(bytes->begin(), bytes->end(), ref.updated.begin()))
        return "first " + size + " of the update";
    return isUpdateInProgress(*bytes) ? size + " of an update in progress" : size + " of something else";
}

}  // namespace

bool isUpdateInProgress(const Bytes& bytes) {
    const Reference& ref = reference();
    // A file longer than the update cannot be one being written.
    if (bytes.size() > ref.updated.size()) return false;
    const std::size_t head = std::min(bytes.size(), ref.headLength);
    // Only the head is compared, and each byte must equal the update's or be zero; payload bytes
    // past the head are never looked at, and an empty file counts as in progress.
    for (std::size_t i = 0; i < head; ++i)
        if (bytes[i] != ref.updated[i] && bytes[i] != 0) return bytes != ref.original && !wellFormed(bytes);
    return true;
}

std::optional<Ending> classify(const Disk& disk, bool* discardLeft) {
    const Reference& ref = reference();
    const Bytes* archive = fileAt(disk, archivePath);
    const Bytes* backup = fileAt(disk, backupPath);
    const Bytes* discarded = fileAt(disk, discardPath);
    // The empty placeholder a move aside makes first where renames cannot refuse to replace
    // and there are no links, left by a crash: a leftover like the discarded archive.
    const bool placeholder = backup && backup->empty();
    // Set before any rejection, so the caller learns of leftovers even when no ending matches.
    if (discardLeft) *discardLeft = discarded != nullptr || placeholder;
    // A discarded file must itself look like an update in progress.
    if (discarded && !isUpdateInProgress(*discarded)) return std::nullopt;
    // Any name beyond these three makes the disk match no ending.
    if (disk.size() != std::size_t(archive != nullptr) + std::size_t(backup != nullptr) +
                           std::size_t(discarded != nullptr))
        return std::nullopt;
    // From here on, the placeholder counts as no backup at all.
    if (placeholder) backup = nullptr;
    if (!backup) {
        if (archive && *archive == ref.original) return Ending::original;
        if (archive && *archive == ref.updated) return Ending::updated;
        return std::nullopt;
    }
    if (*backup != ref.original) return std::nullopt;
    if (archive && *archive == ref.updated) return Ending::backupLeft;
    // The archive under both names, as a rename torn by a power cut leaves it.
    if (archive && *archive == ref.original) return Ending::originalAside;
    // With the original safe under the backup name, a missing or half-written archive is still an
    // ending a later run can finish.
    if (!archive || isUpdateInProgress(*archive)) return Ending::originalAside;
    return std::nullopt;
}

std::string describe(const Disk& disk) {
    std::string text = "archive " + describeFile(fileAt(disk, archivePath)) + ", backup " +
                       describeFile(fileAt(disk, backupPath));
    if (const Bytes* discarded = fileAt(disk, discardPath)) text += ", discarded " + describeFile(discarded);
    for (const auto& [name, bytes] : disk)
        if (name != archivePath && name != backupPath && name != discardPath) text += ", and " + name;
    return text;
}

bool recoverable(const Disk& disk) {
    const Reference& ref = reference();
    const Bytes* archive = fileAt(disk, archivePath);
    const Bytes* backup = fileAt(disk, backupPath);
    // True when either the archive holds one of the reference images or the backup holds the
    // original.
    return (archive && (*archive == ref.original || *archive == ref.updated)) ||
           (backup && *backup == ref.original);
}

namespace {

void expectOneBoxPerOutcome(const FakePlatform& platform, const RunEnd& end) {
    if (end.outcome) {
        // A run that returned an outcome must show exactly one box, and its text must be that
        // outcome's message.
        EXPECT_EQ(platform.messages.size(), 1u) << "exactly one outcome box";
        if (!platform.messages.empty()) {
            EXPECT_EQ(platform.messages.back().first, outcomeMessage(*end.outcome).text);
        }
    } else {
        EXPECT_TRUE(platform.messages.empty()) << "no box after a raised error or a crash";
    }
}

}  // namespace

std::optional<Ending> expectSafeEnding(FakePlatform& platform, const RunEnd& end, bool faulted,
                                       bool startedUpdated) {
    // A copy, since the clean run below changes the disk.
    const Disk files = platform.files();
    bool discardLeft = false;
    std::optional<Ending> ending = classify(files, &discardLeft);
    {
        SCOPED_TRACE("after the run: " + describe(files));
        EXPECT_EQ(platform.openFiles(), 0u);
        EXPECT_EQ(platform.disk().outOfOrderWrites, 0u);
        expectOneBoxPerOutcome(platform, end);
        if (!ending) {
            ADD_FAILURE() << "neither the original nor the update";
        } else {
            // A backup or discarded file may remain only when some call was made to fail.
            const bool leftover =
                *ending == Ending::backupLeft || *ending == Ending::originalAside || discardLeft;
            EXPECT_TRUE(faulted || !leftover)
                << endingName(*ending) << (discardLeft ? " with a discarded archive" : "")
                << " with no failed call to explain it";
            if (end.outcome == Outcome::updateSucceeded || end.outcome == Outcome::alreadyMade) {
                EXPECT_TRUE(*ending == Ending::updated || *ending == Ending::backupLeft)
                    << "claimed the update with the archive " << endingName(*ending);
            } else if (end.outcome) {
                // A reported failure may leave the update only if the fixture began with it
                // complete.
                EXPECT_TRUE(*ending != Ending::updated || startedUpdated)
                    << "reported a failure after making the update";
            }
        }
    }

    // Whatever the disturbed run left, one undisturbed run must finish the update, with nothing
    // else left on the disk.
    platform.relaunch();
    const RunEnd next = runOn(platform);
    const Disk after = platform.files();
    SCOPED_TRACE("after one more clean run: " + describe(after));
    EXPECT_TRUE(next.outcome == Outcome::updateSucceeded || next.outcome == Outcome::alreadyMade)
        << "outcome " << (next.outcome ? int(*next.outcome) : 0);
    // discardLeft is reused here, so it now describes the disk after the clean run.
    EXPECT_EQ(classify(after, &discardLeft), Ending::updated);
    EXPECT_FALSE(discardLeft);
    // One box in all is expected after the clean run.
    EXPECT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.openFiles(), 0u);
    return ending;
}

void expectTruthful(FakePlatform& platform, const RunEnd& end) {
    EXPECT_FALSE(end.crashed);
    EXPECT_EQ(platform.openFiles(), 0u);
    expectOneBoxPerOutcome(platform, end);
    const Reference& ref = reference();
    const Bytes* archive = platform.file(archivePath);
    // Success requires the exact update; "already made" requires only the update's length and
    // head, so its payloads are not compared.
    if (end.outcome == Outcome::updateSucceeded) {
        EXPECT_TRUE(archive && *archive == ref.updated) << "claimed an update it did not make";
    } else if (end.outcome == Outcome::alreadyMade) {
        // The probe judges by the header and directory alone: with the backup lost, payloads
        // that a power cut turned to zeros behind the update's own directory cannot be told
        // from the update, and nothing should try to read the game's data to tell them.
        EXPECT_TRUE(archive && archive->size() == ref.updated.size() &&
                    std::equal(ref.updated.begin(), ref.updated.begin() + std::ptrdiff_t(ref.headLength),
                               archive->begin()))
            << "claimed the update made over an archive without the update's directory";
    }
}

}  // namespace velmora::testing
