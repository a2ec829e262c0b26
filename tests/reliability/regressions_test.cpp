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
