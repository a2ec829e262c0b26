#include <gtest/gtest.h>

#include <functional>

#include "pack/ArchivePaths.h"
#include "pack/ArchiveRecovery.h"
#include "pack/PackFormat.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t growth = documentedGrowth;
const ArchivePaths paths = *archivePathsFor(installDir);

std::string registryKey() {
    return "software\\quarvane\\velmora\\1.00.000\\installdir";
}

// What a clean update must make of `archive`, from the archive model rather than a run: the
// reference every run and every recovery must reach, so that a fault in the bytes the update
// writes cannot hide behind the same fault in its expectation.
Bytes rewritten(const Bytes& archive) { return updateOf(archive); }

std::string describeNames(const Disk& disk) {
    std::string names;
    for (const auto& [name, bytes] : disk) names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return names;
}

struct Driver : ::testing::Test {
    FakePlatform platform;
    Bytes original = buildArchive(sampleArchiveSpec());

    Driver() { platform.setInstallDir(installDir); }

    Outcome run() {
        const std::size_t before = platform.messages.size();
        const Outcome outcome = runUpdate(platform);
        EXPECT_EQ(platform.messages.size(), before + 1) << "exactly one outcome box";
        EXPECT_EQ(platform.messages.back().first, outcomeMessage(outcome).text);
        EXPECT_EQ(platform.openFiles(), 0u);
        return outcome;
    }
};

TEST_F(Driver, UpdatesOnceThenReportsItMade) {
    platform.put(archivePath, original);
    EXPECT_EQ(run(), Outcome::updateSucceeded);
    EXPECT_EQ(platform.messages.back().second, MessageIcon::information);
    // One pass: the header and directory are read once, through the one open that also
    // moves the archive aside.
    EXPECT_EQ(platform.bytesRead, 12 + sampleArchiveSpec().entries.size() * sampleArchiveSpec().entrySize);
    EXPECT_FALSE(platform.calledAny({Op::openForReading}));
    const Bytes updated = *platform.file(archivePath);
    EXPECT_EQ(updated, rewritten(original));
    EXPECT_EQ(run(), Outcome::alreadyMade);
    EXPECT_EQ(platform.messages.back().second, MessageIcon::information);
    EXPECT_EQ(platform.files(), (Disk{{archivePath, updated}}));
}

TEST_F(Driver, EachFailureHasItsOutcomeAndTouchesNothing) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&, Bytes&)> arrange;
        Outcome expected;
    } cases[] = {
        {"no registry value", [](FakePlatform& p, Bytes&) { p.registry.clear(); }, Outcome::installDirNotFound},
        {"value of 2048 bytes without NUL",
         [](FakePlatform& p, Bytes&) { p.registry[registryKey()] = Bytes(2048, 'x'); },
         Outcome::installDirNotFound},
        {"value too long for the archive's path",
         [](FakePlatform& p, Bytes&) { p.setInstallDir(std::string(1008, 'x')); }, Outcome::archiveNotFound},
        {"no archive", [](FakePlatform& p, Bytes&) { p.disk().erase(archivePath); }, Outcome::archiveNotFound},
        {"a directory bears the archive's name",
         [](FakePlatform& p, Bytes&) {
             p.disk().erase(archivePath);
             p.disk().directories.insert(archivePath);
         },
         Outcome::updateFailed},
        {"held open by the running game",
         [](FakePlatform& p, Bytes&) { p.disk().heldElsewhere.insert(archivePath); }, Outcome::updateFailed},
        // One row for every malformed header and directory (the probe's table has them all).
        {"malformed directory",
         [](FakePlatform& p, Bytes& a) { p.put(archivePath, a = withHeader(a, 5000, 40)); },
         Outcome::updateFailed},
        {"no key entry",
         [](FakePlatform& p, Bytes& a) {
             ArchiveSpec spec = sampleArchiveSpec();
             spec.entries.erase(spec.entries.begin() + 1);
             p.put(archivePath, a = buildArchive(spec));
         },
         Outcome::updateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        Bytes archive = original;
        p.put(archivePath, archive);
        c.arrange(p, archive);
        const Outcome outcome = runUpdate(p);
        EXPECT_EQ(outcome, c.expected);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0].second, outcome == Outcome::alreadyMade ? MessageIcon::information
                                                                         : MessageIcon::error);
        EXPECT_FALSE(p.calledAny({Op::createNew, Op::writeAt, Op::copyFrom, Op::rename, Op::removeName}));
        if (p.disk().has(archivePath)) {
            EXPECT_EQ(*p.file(archivePath), archive);
        }
        if (outcome == Outcome::installDirNotFound) {
            EXPECT_FALSE(p.calledAny({Op::findFirst, Op::openForReading, Op::openForUpdate}));
        }
        if (outcome != Outcome::installDirNotFound) {
            EXPECT_FALSE(p.explanations.empty()) << "no word of why";
        }
    }
}

// A program that lacks one of its payloads is damaged: it says the update failed and touches
// nothing, neither a pending archive, nor one already updated, nor what an interrupted run
// left (which it could not judge without the payloads).
TEST(DamagedProgram, TouchesNothing) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    const Disk disks[] = {
        {{archivePath, original}},
        {{archivePath, updated}},
        {{backupPath, original}},
        {{backupPath, original}, {archivePath, Bytes(updated.begin(), updated.begin() + 1000)}},
    };
    for (const Disk& disk : disks) {
        SCOPED_TRACE(describeNames(disk));
        FakePlatform p;
        p.setInstallDir(installDir);
        p.disk() = diskWith(disk);
        p.setFault({.nth = 5, .only = Op::loadPayload});
        EXPECT_EQ(runUpdate(p), Outcome::updateFailed);
        EXPECT_EQ(p.files(), disk);
        EXPECT_FALSE(p.calledAny({Op::openForReading, Op::openForUpdate, Op::findFirst}));
        EXPECT_FALSE(p.explanations.empty());
    }
}

// An archive that opens for reading but not for update (read-only media, a file the user may
// read but not rename): the update cannot be made, but one made earlier is still told.
TEST(ReadOnlyArchive, AnUpdateMadeEarlierIsStillTold) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    const struct {
        Bytes archive;
        Outcome expected;
    } cases[] = {{original, Outcome::updateFailed}, {updated, Outcome::alreadyMade}};
    for (const auto& c : cases) {
        FakePlatform p;
        p.setInstallDir(installDir);
        p.put(archivePath, c.archive);
        p.disk().readOnly.insert(archivePath);
        EXPECT_EQ(runUpdate(p), c.expected);
        EXPECT_EQ(p.files(), (Disk{{archivePath, c.archive}}));
        EXPECT_FALSE(p.calledAny({Op::rename, Op::createNew, Op::writeAt}));
        EXPECT_EQ(p.openFiles(), 0u);
    }
}

TEST_F(Driver, RewriteFailureReportsFailureWithArchiveUnchanged) {
    ArchiveSpec spec = sampleArchiveSpec();
    spec.entries.pop_back();
    spec.entries.pop_back();  // drops wld26.bmp (and the unrelated last entry)
    original = buildArchive(spec);
    platform.put(archivePath, original);
    EXPECT_EQ(run(), Outcome::updateFailed);
    EXPECT_EQ(platform.files(), (Disk{{archivePath, original}}));
}

TEST_F(Driver, InstallDirIsUsedExactlyAsRead) {
    struct Case {
        std::string registered;  // as delivered, NUL or not
        std::string archive;
    } cases[] = {
        {std::string("", 1), "\\Data\\Data09.pak"},
        {std::string("D:\\Velmora\\\0", 12), "D:\\Velmora\\\\Data\\Data09.pak"},
        {std::string("%ProgramFiles%\\Velmora\0", 24), "%ProgramFiles%\\Velmora\\Data\\Data09.pak"},
        // Data without its NUL is taken whole, never read past what was delivered.
        {"C:\\Game", "C:\\Game\\Data\\Data09.pak"},
        {std::string(1023, 'a') + '\0', ""},  // fits, but no archive path can be built: message 2
        {std::string(1023, 'a'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        FakePlatform p;
        p.registry[registryKey()] = Bytes(c.registered.begin(), c.registered.end());
        if (!c.archive.empty()) p.put(c.archive, original);
        EXPECT_EQ(runUpdate(p), c.archive.empty() ? Outcome::archiveNotFound : Outcome::updateSucceeded);
    }
    std::string dir;
    FakePlatform p;
    p.registry[registryKey()] = Bytes(1023, 'a');
    p.registry[registryKey()].push_back(0);
    EXPECT_TRUE(findInstallDir(p, dir));
    EXPECT_EQ(dir.size(), 1023u);
}

TEST(PathLimits, CountCodePage932Bytes) {
    // ア is three bytes in UTF-8 and two in code page 932.
    const std::string fullWidth = "\xE3\x82\xA2";

    // "C:" and 502 wide characters: 1508 bytes of UTF-8 but 1006 of code page 932. One more
    // byte still leaves room for the 16 of "\Data\Data09.pak" and the NUL; two do not.
    std::string fits = "C:";
    for (int i = 0; i < 502; ++i) fits += fullWidth;
    EXPECT_EQ(codePage932Length(fits), 1006u);
    EXPECT_TRUE(archivePathsFor(fits + "x"));
    EXPECT_FALSE(archivePathsFor(fits + "xy"));
    EXPECT_FALSE(archivePathsFor(fits + "\xC1\xB8"));  // "x" spelt in two bytes

    // The registry value counts the same way.
    std::string value;
    for (int i = 0; i < 511; ++i) value += fullWidth;  // 1022 bytes in code page 932
    FakePlatform p;
    p.registry[registryKey()] = Bytes(value.begin(), value.end());
    p.registry[registryKey()].push_back(0);
    std::string dir;
    EXPECT_TRUE(findInstallDir(p, dir));
    EXPECT_EQ(dir, value);
    value += fullWidth;  // 1024 with its NUL: too long
    p.registry[registryKey()] = Bytes(value.begin(), value.end());
    p.registry[registryKey()].push_back(0);
    EXPECT_FALSE(findInstallDir(p, dir));
}

struct RecoveryCase {
    const char* what;
    Disk disk;
    Outcome expected;
};

Disk withFile(Disk disk, const std::string& path, const Bytes& bytes) {
    disk[path] = bytes;
    return disk;
}

// What an interrupted run can leave under the three names, and what the next run makes of
// it: always the update, and nothing else left.
TEST(Recovery, ConvergesFromEveryInterruptedState) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    const std::size_t head = 12 + sampleArchiveSpec().entries.size() * 40;
    auto cut = [&](std::size_t length) { return Bytes(updated.begin(), updated.begin() + std::ptrdiff_t(length)); };
    auto tailAs = [&](std::uint8_t fill) {
        Bytes bytes = updated;
        std::fill(bytes.begin() + std::ptrdiff_t(original.size()), bytes.end(), fill);
        return bytes;
    };
    Bytes zeroHead = updated;
    std::fill(zeroHead.begin(), zeroHead.begin() + std::ptrdiff_t(head), 0);
    Bytes otherPayload = updated;
    otherPayload[otherPayload.size() - 5] ^= 1;
    const Disk aside = {{backupPath, original}};
    const RecoveryCase cases[] = {
        {"moved aside, not yet rewritten", aside, Outcome::updateSucceeded},
        {"new archive just created", withFile(aside, archivePath, {}), Outcome::updateSucceeded},
        {"cut short inside the directory", withFile(aside, archivePath, cut(100)), Outcome::updateSucceeded},
        {"cut short inside the old data", withFile(aside, archivePath, cut(original.size() - 1)),
         Outcome::updateSucceeded},
        {"cut short inside the payloads", withFile(aside, archivePath, cut(updated.size() - 1)),
         Outcome::updateSucceeded},
        {"payloads zeros after a power cut", withFile(aside, archivePath, tailAs(0)), Outcome::updateSucceeded},
        {"payloads garbage after a power cut", withFile(aside, archivePath, tailAs(0x5A)),
         Outcome::updateSucceeded},
        {"head zeros after a power cut", withFile(aside, archivePath, zeroHead), Outcome::updateSucceeded},
        {"one payload byte differs", withFile(aside, archivePath, otherPayload), Outcome::updateSucceeded},
        // Complete: flushed and kept; the run finds the update made.
        {"written completely, backup not yet removed", withFile(aside, archivePath, updated),
         Outcome::alreadyMade},
        {"a cut-short archive moved aside, backup not yet back",
         withFile(aside, discardPath, cut(original.size() + 10)), Outcome::updateSucceeded},
        {"a cut-short archive moved aside, backup back",
         {{archivePath, original}, {discardPath, cut(original.size() + 10)}}, Outcome::updateSucceeded},
        {"a cut-short archive left beside the update",
         {{archivePath, updated}, {discardPath, cut(head + 3)}}, Outcome::alreadyMade},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        p.disk() = diskWith(c.disk);
        EXPECT_EQ(runUpdate(p), c.expected);
        EXPECT_EQ(p.files(), (Disk{{archivePath, updated}}));
        EXPECT_EQ(p.openFiles(), 0u);
        EXPECT_EQ(p.disk().outOfOrderWrites, 0u);
    }
}

// One file under both names: the leftover of a move aside torn by a power cut, or of the
// link-then-unlink rename. The backup's name goes; the update then runs.
TEST(Recovery, DropsTheBackupNameOfTheArchiveItself) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    FakePlatform p;
    p.setInstallDir(installDir);
    p.put(archivePath, original);
    p.disk().link(archivePath, backupPath);
    EXPECT_EQ(runUpdate(p), Outcome::updateSucceeded);
    EXPECT_EQ(p.files(), (Disk{{archivePath, rewritten(original)}}));
}

TEST(Recovery, LeavesWhatDidNotComeFromARunAlone) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    Bytes otherDirectory = rewritten(original);
    otherDirectory[12 + 16] ^= 0x20;  // the first entry's name, in another case
    Bytes longer = rewritten(original);
    longer.push_back(0);
    ArchiveSpec made = sampleArchiveSpec();
    made.entries[1].storageMode = 0;  // itemgra.bmp already stored: no run moves that aside
    struct Case {
        const char* what;
        Bytes backup;
        Bytes archive;
    } cases[] = {
        {"the archive's directory differs from the update's", original, otherDirectory},
        {"the archive is longer than the update", original, longer},
        {"the backup is not an archive", Bytes(5000, 0xFF), original},
        {"the backup holds no patch names", buildArchive(ArchiveSpec{{{"a.bmp"}}}), original},
        {"the backup's key entry is already made", buildArchive(made), original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.put(backupPath, c.backup);
        p.put(archivePath, c.archive);
        const Recovery recovery = recoverInterruptedRun(p, p, paths, carriedPayloads());
        EXPECT_NE(recovery, Recovery::resolved);
        EXPECT_EQ(p.files(), (Disk{{backupPath, c.backup}, {archivePath, c.archive}}));
        EXPECT_FALSE(p.calledAny({Op::rename, Op::removeName, Op::writeAt, Op::copyFrom}));
        EXPECT_EQ(p.openFiles(), 0u);
    }
}

// With no archive, something foreign under the backup name is no archive to update.
TEST(Recovery, AForeignBackupAloneIsNoArchive) {
    ArchiveSpec made = sampleArchiveSpec();
    made.entries[1].storageMode = 0;
    const Bytes foreign[] = {Bytes{'n', 'o', 't', 'e', 's'}, buildArchive(made)};
    for (const Bytes& backup : foreign) {
        FakePlatform p;
        p.setInstallDir(installDir);
        p.put(backupPath, backup);
        EXPECT_EQ(runUpdate(p), Outcome::archiveNotFound);
        EXPECT_EQ(p.files(), (Disk{{backupPath, backup}}));
    }
    FakePlatform p;
    p.setInstallDir(installDir);
    p.disk().directories.insert(backupPath);
    EXPECT_EQ(runUpdate(p), Outcome::archiveNotFound);
    EXPECT_TRUE(p.disk().directories.count(backupPath));
}

// What keeps the recovery from acting leaves everything as it was, and says the update
// failed; in particular the archive's name never loses a cut-short archive unless the backup
// takes it over.
TEST(Recovery, WhatBlocksItChangesNothing) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    const Bytes partial(updated.begin(), updated.begin() + 1000);
    struct Case {
        const char* what;
        Disk disk;
        std::function<void(FakeDisk&)> arrange;
    } cases[] = {
        {"the backup held by another run or a scanner", {{backupPath, original}, {archivePath, partial}},
         [](FakeDisk& d) { d.heldElsewhere.insert(backupPath); }},
        {"the backup held, no archive", {{backupPath, original}},
         [](FakeDisk& d) { d.heldElsewhere.insert(backupPath); }},
        {"the cut-short archive held", {{backupPath, original}, {archivePath, partial}},
         [](FakeDisk& d) { d.heldElsewhere.insert(archivePath); }},
        {"the backup cannot be renamed, no archive", {{backupPath, original}},
         [](FakeDisk& d) { d.immovable.insert(backupPath); }},
        {"the backup cannot be renamed beside a cut-short archive",
         {{backupPath, original}, {archivePath, partial}}, [](FakeDisk& d) { d.immovable.insert(backupPath); }},
        {"the cut-short archive can neither step aside nor be given up",
         {{backupPath, original}, {archivePath, partial}},
         [](FakeDisk& d) { d.immovable.insert(archivePath); d.undeletable.insert(archivePath); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        p.disk() = diskWith(c.disk);
        c.arrange(p.disk());
        EXPECT_EQ(runUpdate(p), Outcome::updateFailed);
        EXPECT_EQ(p.files(), c.disk);
        EXPECT_EQ(p.openFiles(), 0u);
        EXPECT_FALSE(p.explanations.empty());
    }
}

// Something that is no run's under the discard name keeps the cut-short archive from stepping
// aside; it is given up in place instead, and the foreign file stays as it was.
TEST(Recovery, ForeignFileUnderTheDiscardNameStays) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    const Bytes partial(updated.begin(), updated.begin() + 1000);
    const Bytes foreign = buildArchive(ArchiveSpec{{{"a.bmp"}}});
    FakePlatform p;
    p.setInstallDir(installDir);
    p.disk() = diskWith(Disk{{backupPath, original}, {archivePath, partial}, {discardPath, foreign}});
    EXPECT_EQ(runUpdate(p), Outcome::updateSucceeded);
    EXPECT_EQ(p.files(), (Disk{{archivePath, updated}, {discardPath, foreign}}));
    EXPECT_EQ(p.openFiles(), 0u);
}

// A complete update beside a backup that cannot be removed is kept, not redone: every later
// run finds the update made.
TEST(Recovery, KeepsACompleteUpdateWhoseBackupStays) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    FakePlatform p;
    p.setInstallDir(installDir);
    p.put(archivePath, original);
    p.disk().undeletable.insert(backupPath);
    EXPECT_EQ(runUpdate(p), Outcome::updateSucceeded);
    for (int run = 0; run < 2; ++run) {
        p.relaunch();
        EXPECT_EQ(runUpdate(p), Outcome::alreadyMade);
        EXPECT_FALSE(p.calledAny({Op::createNew, Op::writeAt, Op::copyFrom, Op::rename}));
        EXPECT_EQ(p.files(), (Disk{{archivePath, updated}, {backupPath, original}}));
    }
}

TEST(Recovery, RulesOutAForeignArchiveCheaply) {
    // A garbage backup costs its header; an archive too long to be the backup's update costs
    // nothing past the backup's header and directory.
    const Bytes original = buildArchive(sampleArchiveSpec());
    const std::size_t head = 12 + sampleArchiveSpec().entries.size() * 40;
    struct Case {
        Bytes backup;
        std::uint64_t mostRead;
    } cases[] = {{Bytes(1 << 20, 0xFF), 12}, {original, head}};
    for (const Case& c : cases) {
        FakePlatform p;
        p.put(backupPath, c.backup);
        p.put(archivePath, Bytes(original.size() + growth + 1, 0));
        recoverInterruptedRun(p, p, paths, carriedPayloads());
        EXPECT_LE(p.bytesRead, c.mostRead);
    }
}

}  // namespace
}  // namespace velmora::testing
