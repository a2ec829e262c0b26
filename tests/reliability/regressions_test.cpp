// Cases the campaigns found, replayed on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "Campaign.h"

namespace velmora::testing {
namespace {

// The backup beside an archive cut short inside its payloads, and one call of the recovery
// failing so the pair stays as it is: the new directory alone must not pass for a made
// update. The box says the update failed, nothing moves, and the next run completes it.
TEST(Regressions, ArchiveCutShortBesideAnUnresolvedBackupIsNoMadeUpdate) {
    const Fixture interrupted = fixtures()[1];
    struct Case {
        const char* what;
        std::optional<Fault> fault;
        std::set<std::string> readOnly;
    } cases[] = {
        {"the backup held by a virus scanner",
         Fault{.kind = FaultKind::sharingViolation, .only = Op::openForUpdate}, {}},
        {"the partial archive can neither step aside nor be given up", std::nullopt, {archivePath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform machine = machineWith(interrupted.disk);
        if (c.fault) machine.setFault(*c.fault);
        machine.disk().immovable = c.readOnly;
        machine.disk().undeletable = c.readOnly;
        const RunEnd end = runOn(machine);
        EXPECT_EQ(end.outcome, Outcome::updateFailed);
        EXPECT_TRUE(machine.files() == interrupted.disk.snapshot());
        machine.disk().immovable.clear();
        machine.disk().undeletable.clear();
        expectSafeEnding(machine, end, true, false);
    }
}

// A run killed between its last write and its flush leaves an archive complete only in the
// system's cache. The next launch must not remove the backup on its strength alone: once
// that launch has finished, no power loss may leave the archive cut short with no backup.
TEST(Regressions, ArchiveCompleteOnlyInTheCacheKeepsItsBackupUntilFlushed) {
    FakePlatform clean = machineWith(fixtures()[0].disk);
    runOn(clean);
    const auto flush = std::find(clean.calls().begin(), clean.calls().end(), Op::flush);
    ASSERT_NE(flush, clean.calls().end());

    FakePlatform machine = machineWith(fixtures()[0].disk);
    machine.disk().trackDurability();
    machine.crashAfter(std::size_t(flush - clean.calls().begin()));
    ASSERT_TRUE(runOn(machine).crashed);
    ASSERT_EQ(classify(machine.files()), Ending::backupLeft);
    machine.relaunch();
    runOn(machine);
    for (const LinkedDisk& disk : machine.disk().powerLossDisks()) {
        SCOPED_TRACE(describe(disk.snapshot()));
        const std::optional<Ending> ending = classify(disk.snapshot());
        EXPECT_TRUE(ending == Ending::updated || ending == Ending::backupLeft);
    }
}

// A complete rewrite whose payloads a power cut turned to zeros, beside the backup: its
// directory alone would pass for a made update. The run must redo it, not say it is made.
TEST(Regressions, PayloadsLostToAPowerCutAreNoMadeUpdate) {
    const Fixture zeros = fixtures()[3];
    FakePlatform machine = machineWith(zeros.disk);
    const RunEnd end = runOn(machine);
    EXPECT_EQ(end.outcome, Outcome::updateSucceeded);
    EXPECT_EQ(classify(machine.files()), Ending::updated);
}

}  // namespace
}  // namespace velmora::testing

namespace velmora::testing {
namespace {

// A full NTFS volume under ntfs-3g, and exFAT or FAT: a write that finds the volume full
// ends with the archive as it was and nothing beside it, the space given back, and a later
// run with room updates. ntfs-3g cannot remove an open file's name while the volume is
// full, which once left a cut-short archive beside the backup for good.
TEST(Regressions, FullVolumeEndsWithTheArchiveAsItWas) {
    const Reference& ref = reference();
    for (const FileSystemTraits& fileSystem : {ntfs3gLike, fatLike}) {
        for (const Op op : {Op::writeAt, Op::copyFrom}) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", full at " + opName(op));
            FakePlatform machine = machineWith(Disk{{archivePath, ref.original}}, fileSystem);
            machine.setFault({.kind = FaultKind::diskFull, .only = op});
            EXPECT_EQ(runOn(machine).outcome, Outcome::updateFailed);
            EXPECT_TRUE(machine.files() == (Disk{{archivePath, ref.original}})) << describe(machine.files());
            EXPECT_FALSE(machine.disk().full) << "the cut-short archive's space was not given back";
            EXPECT_EQ(machine.openFiles(), 0u);
            machine.relaunch();
            EXPECT_EQ(runOn(machine).outcome, Outcome::updateSucceeded);
            EXPECT_TRUE(machine.files() == (Disk{{archivePath, ref.updated}}));
        }
    }
}

// What an earlier run left on a volume that is still full (the backup beside a cut-short
// archive) is put right all the same: the cut-short archive's space is given back before its
// name goes. With room then, the update runs; without, the archive ends as it was.
TEST(Regressions, CutShortArchiveIsRecoveredOnAStillFullVolume) {
    const Reference& ref = reference();
    const Fixture interrupted = fixtures()[1];
    for (const FileSystemTraits& fileSystem : {ntfs3gLike, fatLike}) {
        for (const bool roomAfterwards : {true, false}) {
            SCOPED_TRACE(std::string(fileSystem.name) + (roomAfterwards ? ", room once freed" : ", still full"));
            FakePlatform machine = machineWith(interrupted.disk, fileSystem);
            machine.disk().full = true;
            if (!roomAfterwards) machine.setFault({.persistent = true, .kind = FaultKind::diskFull, .only = Op::copyFrom});
            EXPECT_EQ(runOn(machine).outcome,
                      roomAfterwards ? Outcome::updateSucceeded : Outcome::updateFailed);
            EXPECT_TRUE(machine.files() == (Disk{{archivePath, roomAfterwards ? ref.updated : ref.original}}))
                << describe(machine.files());
            EXPECT_EQ(machine.openFiles(), 0u);
        }
    }
}

}  // namespace
}  // namespace velmora::testing
