#include <gtest/gtest.h>

#include "pack/ArchiveRewrite.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

std::string registryKey() {
    return "software\\quarvane\\velmora\\1.00.000\\installdir";
}

// What a clean update makes of `archive`: the reference every recovery must reach.
Bytes rewritten(const Bytes& archive) {
    FakePlatform platform;
    platform.files[archivePath] = archive;
    EXPECT_TRUE(applyPatchSet(platform, installDir, archivePath));
    return platform.files[archivePath];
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
    platform.files[archivePath] = original;
    EXPECT_EQ(run(), Outcome::updateSucceeded);
    EXPECT_EQ(platform.messages.back().second, MessageIcon::information);
    const Bytes updated = platform.files[archivePath];
    EXPECT_EQ(updated, rewritten(original));
    EXPECT_EQ(run(), Outcome::alreadyMade);
    EXPECT_EQ(platform.messages.back().second, MessageIcon::information);
    EXPECT_EQ(platform.files[archivePath], updated);
}

TEST_F(Driver, EachFailureHasItsOutcomeAndTouchesNothing) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&, Bytes&)> arrange;
        Outcome expected;
    } cases[] = {
        {"no registry value", [](FakePlatform& p, Bytes&) { p.registry.clear(); }, Outcome::installDirNotFound},
        {"value of 1024 bytes without NUL",
         [](FakePlatform& p, Bytes&) { p.registry[registryKey()] = Bytes(1024, 'x'); },
         Outcome::installDirNotFound},
        {"value too long for the archive's path",
         [](FakePlatform& p, Bytes&) { p.setInstallDir(std::string(1008, 'x')); }, Outcome::archiveNotFound},
        {"no archive", [](FakePlatform& p, Bytes&) { p.files.erase(archivePath); }, Outcome::archiveNotFound},
        {"a directory bears the archive's name",
         [](FakePlatform& p, Bytes&) {
             p.files.erase(archivePath);
             p.directories.insert(archivePath);
         },
         Outcome::updateFailed},
        {"held open by the running game",
         [](FakePlatform& p, Bytes&) { p.heldElsewhere.insert(archivePath); }, Outcome::updateFailed},
        {"no entries",
         [](FakePlatform& p, Bytes& a) { p.files[archivePath] = a = withHeader(a, 0, 40); },
         Outcome::updateFailed},
        {"malformed directory",
         [](FakePlatform& p, Bytes& a) { p.files[archivePath] = a = withHeader(a, 5000, 40); },
         Outcome::updateFailed},
        {"no key entry",
         [](FakePlatform& p, Bytes& a) {
             ArchiveSpec spec = sampleArchiveSpec();
             spec.entries.erase(spec.entries.begin() + 1);
             p.files[archivePath] = a = buildArchive(spec);
         },
         Outcome::updateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        Bytes archive = original;
        p.files[archivePath] = archive;
        c.arrange(p, archive);
        const Outcome outcome = runUpdate(p);
        EXPECT_EQ(outcome, c.expected);
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0].second, outcome == Outcome::alreadyMade ? MessageIcon::information
                                                                         : MessageIcon::error);
        EXPECT_FALSE(p.calledAny({Op::createForWriting, Op::write, Op::renameFile, Op::deleteFile}));
        if (p.files.count(archivePath)) {
            EXPECT_EQ(p.files[archivePath], archive);
        }
        if (outcome == Outcome::installDirNotFound) {
            EXPECT_FALSE(p.calledAny({Op::findFirst, Op::openForReading}));
        }
    }
}

TEST_F(Driver, RewriteFailureReportsFailureWithArchiveUnchanged) {
    ArchiveSpec spec = sampleArchiveSpec();
    spec.entries.pop_back();
    spec.entries.pop_back();  // drops wld26.bmp (and the unrelated last entry)
    original = buildArchive(spec);
    platform.files[archivePath] = original;
    EXPECT_EQ(run(), Outcome::updateFailed);
    EXPECT_EQ(platform.files[archivePath], original);
    EXPECT_EQ(platform.files.count(backupPath), 0u);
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
        if (!c.archive.empty()) p.files[c.archive] = original;
        EXPECT_EQ(runUpdate(p), c.archive.empty() ? Outcome::archiveNotFound : Outcome::updateSucceeded);
    }
    std::string dir;
    FakePlatform p;
    p.registry[registryKey()] = Bytes(1023, 'a');
    p.registry[registryKey()].push_back(0);
    EXPECT_TRUE(findInstallDir(p, dir));
    EXPECT_EQ(dir.size(), 1023u);
}

// What an interrupted run can leave under the two names, and what the next run makes of it.
TEST(Recovery, ConvergesFromEveryInterruptedState) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    const Bytes updated = rewritten(original);
    struct Case {
        const char* what;
        std::optional<Bytes> archive;  // what lies under the archive's name, if anything
        Outcome expected;
    } cases[] = {
        {"moved aside, not yet rewritten", std::nullopt, Outcome::updateSucceeded},
        {"written completely, backup not yet deleted", updated, Outcome::updateSucceeded},
        {"new archive just created", Bytes{}, Outcome::updateSucceeded},
        {"cut short inside the directory", Bytes(updated.begin(), updated.begin() + 100), Outcome::updateSucceeded},
        {"cut short inside the old data", Bytes(updated.begin(), updated.begin() + std::ptrdiff_t(original.size()) - 1),
         Outcome::updateSucceeded},
        {"cut short inside the payloads", Bytes(updated.begin(), updated.end() - 1), Outcome::updateSucceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        p.files[backupPath] = original;
        if (c.archive) p.files[archivePath] = *c.archive;
        EXPECT_EQ(runUpdate(p), c.expected);
        EXPECT_EQ(p.files[archivePath], updated);
        EXPECT_EQ(p.files.count(backupPath), 0u);
    }
}

TEST(Recovery, LeavesWhatItCannotExplainAlone) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    Bytes updatedOther = rewritten(original);
    updatedOther[updatedOther.size() - 5] ^= 1;  // one payload byte differs
    Bytes longer = rewritten(original);
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes backup;
        Bytes archive;
    } cases[] = {
        {"archive differs from the rewrite", original, updatedOther},
        {"archive longer than the rewrite", original, longer},
        {"backup is not an archive", Bytes(5000, 0xFF), original},
        {"backup holds no patch names", buildArchive(ArchiveSpec{{{"a.bmp"}}}), original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform p;
        p.setInstallDir(installDir);
        p.files[backupPath] = c.backup;
        p.files[archivePath] = c.archive;
        recoverInterruptedRun(p, installDir, archivePath);
        EXPECT_EQ(p.files[backupPath], c.backup);
        EXPECT_EQ(p.files[archivePath], c.archive);
        EXPECT_FALSE(p.calledAny({Op::renameFile, Op::deleteFile, Op::write}));
        EXPECT_EQ(p.openFiles(), 0u);
    }
}

TEST(Recovery, RulesOutAForeignBackupCheaply) {
    // A garbage header costs its twelve bytes; a backup too short to explain the archive
    // costs nothing past them.
    const Bytes original = buildArchive(sampleArchiveSpec());
    for (const Bytes& backup : {Bytes(1 << 20, 0xFF), original}) {
        FakePlatform p;
        p.files[backupPath] = backup;
        p.files[archivePath] = Bytes(original.size() + 145358 + 1, 0);
        recoverInterruptedRun(p, installDir, archivePath);
        EXPECT_LE(p.bytesRead, 12u);
    }
}

}  // namespace
}  // namespace velmora::testing
