#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "pack/ArchiveRewrite.h"
#include "pack/PackFormat.h"
#include "pack/UpdateProbe.h"
#include "patchset/EmbeddedPayloads.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

constexpr std::uint32_t growth = 145358;

Bytes payloadBytes(std::size_t row) {
    const Payload p = *embeddedPayload(patchSet[row].payloadId);
    return Bytes(p.bytes, p.bytes + p.length);
}

// Index of the first directory entry whose name is `name` in any case.
std::size_t entryIndex(const ArchiveSpec& spec, const std::string& name) {
    for (std::size_t i = 0; i < spec.entries.size(); ++i)
        if (std::equal(name.begin(), name.end(), spec.entries[i].name.begin(),
                       spec.entries[i].name.end(), [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       }))
            return i;
    ADD_FAILURE() << name;
    return 0;
}

PackEntry entryAt(const Bytes& archive, std::size_t index, std::uint32_t entrySize = 40) {
    return readPackEntry(archive.data() + packHeaderSize + index * entrySize);
}

struct RewriteSetup {
    FakePlatform platform;
    ArchiveSpec spec = sampleArchiveSpec();
    Bytes original;
    std::string dir = installDir;

    void install(const Bytes& archive) {
        original = archive;
        platform.files[archivePath] = archive;
    }
    bool apply() { return applyPatchSet(platform, dir, archivePath); }
    void expectUnchanged() {
        EXPECT_EQ(platform.files.count(backupPath), 0u);
        ASSERT_EQ(platform.files.count(archivePath), 1u);
        EXPECT_TRUE(platform.files[archivePath] == original);
        EXPECT_EQ(platform.openFiles(), 0u);
    }
};

struct Rewrite : ::testing::Test, RewriteSetup {};

TEST_F(Rewrite, LaysOutTheArchiveAsDocumented) {
    spec.trailingBytes = 7;  // unreferenced bytes stay in front of the payloads
    install(buildArchive(spec));
    const std::uint64_t L = original.size();
    const std::uint64_t D = spec.entries.size() * spec.entrySize;
    ASSERT_TRUE(apply());
    const Bytes& out = platform.files[archivePath];
    ASSERT_EQ(out.size(), L + growth);
    EXPECT_EQ(platform.files.count(backupPath), 0u);

    // Row positions: S(i) in row order, not id order.
    std::uint64_t expectedStart[14] = {};
    for (std::size_t row = 1; row < 14; ++row)
        expectedStart[row] = expectedStart[row - 1] + payloadBytes(row - 1).size();
    EXPECT_EQ(expectedStart[3], 76454u);   // wld03.bmp, payload 160
    EXPECT_EQ(expectedStart[13], 139094u); // wld26.bmp, payload 150

    Bytes expected = original;
    for (std::size_t row = 0; row < 14; ++row) {
        const Bytes payload = payloadBytes(row);
        const std::size_t k = entryIndex(spec, patchSet[row].entryName);
        const PackEntry e = entryAt(out, k);
        SCOPED_TRACE(patchSet[row].entryName);
        EXPECT_EQ(e.storageMode, 0u);
        EXPECT_EQ(e.lengthA, payload.size());
        EXPECT_EQ(e.lengthB, payload.size());
        EXPECT_EQ(e.dataOffset, L - 12 - D + expectedStart[row]);
        EXPECT_EQ(0, std::memcmp(out.data() + 12 + D + e.dataOffset, payload.data(), payload.size()));
        writePackEntry(expected.data() + packHeaderSize + k * spec.entrySize, e);
    }
    // Apart from the four fields of the fourteen entries, the old bytes are untouched.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(isUpdatePending(platform, archivePath), UpdateState::applied);
}

TEST_F(Rewrite, MakesOneReadOneImageWriteAndOneWritePerPayload) {
    install(buildArchive(spec));
    ASSERT_TRUE(apply());
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), Op::read), 1);
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), Op::write), 15);
    // The new archive is on stable storage before the old one is deleted.
    const auto flush = std::find(platform.calls.begin(), platform.calls.end(), Op::flush);
    const auto lastDelete = std::find(platform.calls.rbegin(), platform.calls.rend(), Op::deleteFile);
    ASSERT_NE(flush, platform.calls.end());
    EXPECT_LT(flush - platform.calls.begin(), platform.calls.rend() - lastDelete - 1);
}

TEST_F(Rewrite, SharedNamesPointAtOneCopy) {
    spec.entries.push_back({"WLD05.BMP", 3, 10});
    install(buildArchive(spec));
    ASSERT_TRUE(apply());
    const Bytes& out = platform.files[archivePath];
    EXPECT_EQ(out.size(), original.size() + growth);
    const PackEntry first = entryAt(out, entryIndex(spec, "wld05.bmp"));
    const PackEntry second = entryAt(out, spec.entries.size() - 1);
    EXPECT_EQ(first.dataOffset, second.dataOffset);
    EXPECT_EQ(second.lengthA, first.lengthA);
    // The running offset advanced once for the row, so the last payload still ends the file.
    const PackEntry last = entryAt(out, entryIndex(spec, "WLD26.BMP"));
    EXPECT_EQ(12 + spec.entries.size() * spec.entrySize + last.dataOffset + last.lengthA,
              out.size());
}

TEST_F(Rewrite, DetectedFailuresLeaveTheArchiveAsItWas) {
    struct Case {
        const char* what;
        std::function<void(RewriteSetup&)> arrange;
        bool moved;  // whether the archive went aside and back
    } cases[] = {
        {"last row missing",
         [](RewriteSetup& t) {
             t.spec.entries.erase(t.spec.entries.begin() + std::ptrdiff_t(entryIndex(t.spec, "WLD26.BMP")));
             t.install(buildArchive(t.spec));
         },
         true},
        {"no entries", [](RewriteSetup& t) { t.install(withHeader(buildArchive(t.spec), 0, 40)); }, true},
        {"create fails",
         [](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.setFault({.nth = 1, .persistent = true, .only = Op::createForWriting});
         },
         true},
        {"held elsewhere",
         [](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.heldElsewhere.insert(archivePath);
         },
         false},
        {"shorter than its directory",
         [](RewriteSetup& t) {
             const Bytes full = buildArchive(t.spec);
             t.install(Bytes(full.begin(), full.begin() + 100));
         },
         false},
        {"entrySize below 17", [](RewriteSetup& t) { t.install(withHeader(buildArchive(t.spec), 4, 16)); }, false},
        {"size wraps 32 bits",
         [](RewriteSetup& t) { t.install(withHeader(buildArchive(t.spec), 0x10000, 0x10000)); }, false},
        {"shorter than header", [](RewriteSetup& t) { t.install(Bytes{1, 2, 3}); }, false},
        {"name without NUL",
         [](RewriteSetup& t) {
             Bytes a = buildArchive(t.spec);
             std::memset(a.data() + packHeaderSize + entryFixedSize, 'x', t.spec.entrySize - entryFixedSize);
             t.install(a);
         },
         false},
        {"would pass 4 GiB",
         [](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.reportedLength[archivePath] = 0xFFFFFFFFull - growth + 1;
         },
         false},
        {"install directory too long for its paths",
         [](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.dir = std::string(1008, 'd');
         },
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RewriteSetup t;
        c.arrange(t);
        EXPECT_FALSE(t.apply());
        t.expectUnchanged();
        EXPECT_EQ(t.platform.calledAny({Op::renameFile}), c.moved);
        EXPECT_FALSE(t.platform.calledAny({Op::write}));
    }
}

TEST_F(Rewrite, TooLargeIsRefusedBeforeTheImageIsRead) {
    install(buildArchive(spec));
    platform.reportedLength[archivePath] = 0xFFFFFFFFull - growth + 1;
    EXPECT_FALSE(apply());
    EXPECT_EQ(platform.bytesRead, 0u);
    // The limit itself still fits 32-bit offsets.
    EXPECT_EQ(checkArchiveImage(nullptr, 0xFFFFFFFFull - growth, growth), ImageCheck::ok);
}

TEST_F(Rewrite, OccupiedBackupNameStopsBeforeAnythingMoves) {
    install(buildArchive(spec));
    platform.files[backupPath] = {9, 9, 9};
    EXPECT_FALSE(apply());
    EXPECT_EQ(platform.files[archivePath], original);
    EXPECT_EQ(platform.files[backupPath], (Bytes{9, 9, 9}));
}

TEST_F(Rewrite, UndeletableBackupStillSucceeds) {
    install(buildArchive(spec));
    platform.undeletable.insert(backupPath);
    EXPECT_TRUE(apply());
    EXPECT_EQ(platform.files[archivePath].size(), original.size() + growth);
    EXPECT_EQ(platform.files[backupPath], original);
}

// Fails every platform call of a rewrite in turn, once and from then on, with each kind of
// error. Whatever fails, the archive is the original with no backup left, or completely
// updated; the leftovers a failed tidy-up may leave are put right by the next run.
TEST(RewriteFaults, EveryFailedCallLeavesOriginalOrUpdated) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    FakePlatform clean;
    clean.files[archivePath] = original;
    ASSERT_TRUE(applyPatchSet(clean, installDir, archivePath));
    const Bytes updated = clean.files[archivePath];
    const std::size_t callsInRun = clean.calls.size();

    int outcomes[3] = {};
    for (const FaultKind kind : {FaultKind::ioError, FaultKind::diskFull, FaultKind::accessDenied,
                                 FaultKind::sharingViolation}) {
        for (const bool persistent : {false, true}) {
            for (std::size_t n = 1; n <= callsInRun; ++n) {
                SCOPED_TRACE(::testing::Message() << faultKindName(kind) << (persistent ? " from " : " at ")
                                                  << "call " << n << " (" << opName(clean.calls[n - 1]) << ")");
                FakePlatform platform;
                platform.files[archivePath] = original;
                platform.setFault({.nth = n, .persistent = persistent, .kind = kind});
                bool result = false;
                bool raised = false;
                try {
                    result = applyPatchSet(platform, installDir, archivePath);
                } catch (const FileError&) {
                    raised = true;
                }
                ASSERT_TRUE(platform.faultFired());
                EXPECT_EQ(platform.openFiles(), 0u);
                const bool hasArchive = platform.files.count(archivePath) != 0;
                const bool hasBackup = platform.files.count(backupPath) != 0;
                if (result) {
                    ++outcomes[0];
                    EXPECT_FALSE(raised);
                    EXPECT_EQ(platform.files[archivePath], updated);
                    // Only a failed deletion of the backup may leave it.
                    if (hasBackup) {
                        EXPECT_EQ(platform.files[backupPath], original);
                    }
                } else if (hasArchive && !hasBackup) {
                    ++outcomes[1];
                    EXPECT_EQ(platform.files[archivePath], original);
                } else {
                    // The restoring rename (or the deletion before it) failed: the original
                    // waits under the backup name, and a clean run puts everything right.
                    ++outcomes[2];
                    ASSERT_TRUE(hasBackup);
                    EXPECT_EQ(platform.files[backupPath], original);
                    EXPECT_FALSE(raised);
                }
                platform.clearFault();
                recoverInterruptedRun(platform, installDir, archivePath);
                if (platform.files[archivePath] != updated) {
                    EXPECT_TRUE(applyPatchSet(platform, installDir, archivePath));
                }
                EXPECT_EQ(platform.files[archivePath], updated);
                EXPECT_EQ(platform.files.count(backupPath), 0u);
            }
        }
    }
    // Every kind of ending was reached.
    EXPECT_GT(outcomes[0], 0);
    EXPECT_GT(outcomes[1], 0);
    EXPECT_GT(outcomes[2], 0);
}

}  // namespace
}  // namespace velmora::testing
