#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>

#include "pack/ArchiveHead.h"
#include "pack/ArchivePaths.h"
#include "pack/ArchiveRewrite.h"
#include "pack/PackFormat.h"
#include "pack/UpdateProbe.h"
#include "patchset/EmbeddedPayloads.h"
#include "support/ArchiveBuilder.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t growth = documentedGrowth;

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

const ArchivePaths paths = *archivePathsFor(installDir);

struct RewriteSetup {
    FakePlatform platform;
    ArchiveSpec spec = sampleArchiveSpec();
    Bytes original;

    void install(const Bytes& archive) {
        original = archive;
        platform.put(archivePath, archive);
    }
    // The rewrite as the driver starts it: the archive held open for update, its head read
    // through it and found pending.
    bool apply() {
        std::unique_ptr<File> archive = platform.openForUpdate(archivePath);
        if (!archive) {
            ADD_FAILURE() << "the archive does not open for update";
            return false;
        }
        ArchiveHead head = readArchiveHead(*archive);
        EXPECT_EQ(updateStateOf(head), UpdateState::pending);
        const bool applied = applyPatchSet(platform, platform, paths, archive, head, carriedPayloads());
        // Handed back only on success, with its name gone.
        EXPECT_EQ(archive != nullptr, applied);
        archive.reset();
        return applied;
    }
    void expectUnchanged() {
        EXPECT_FALSE(platform.disk().has(backupPath));
        ASSERT_TRUE(platform.disk().has(archivePath));
        EXPECT_TRUE(*platform.file(archivePath) == original);
        EXPECT_EQ(platform.openFiles(), 0u);
        EXPECT_EQ(platform.disk().names.size(), 1u);
    }
};

struct Rewrite : ::testing::Test, RewriteSetup {};

TEST_F(Rewrite, LaysOutTheArchiveAsDocumented) {
    spec.trailingBytes = 7;  // unreferenced bytes stay in front of the payloads
    install(buildArchive(spec));
    const std::uint64_t L = original.size();
    const std::uint64_t D = spec.entries.size() * spec.entrySize;
    ASSERT_TRUE(apply());
    const Bytes& out = *platform.file(archivePath);
    ASSERT_EQ(out.size(), L + growth);
    EXPECT_FALSE(platform.disk().has(backupPath));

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

TEST_F(Rewrite, StreamsInIncreasingOffsetsAndFlushesBeforeTheBackupGoes) {
    // Over 8 MiB of old data, so that it is copied in several pieces.
    spec.trailingBytes = 20u << 20;
    install(buildArchive(spec));
    const std::uint64_t head = 12 + spec.entries.size() * spec.entrySize;
    const std::uint64_t total = original.size() + growth;
    ASSERT_TRUE(apply());
    const Bytes& out = *platform.file(archivePath);
    ASSERT_EQ(out.size(), total);
    // The old data area and the payloads after it, byte for byte.
    EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(head), original.end(),
                           out.begin() + std::ptrdiff_t(head)));
    Bytes payloads;
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        const Bytes p = payloadBytes(row);
        payloads.insert(payloads.end(), p.begin(), p.end());
    }
    EXPECT_TRUE(std::equal(payloads.begin(), payloads.end(), out.begin() + std::ptrdiff_t(original.size())));
    // Only the header and the directory are read; the data area is copied, never read here.
    EXPECT_EQ(platform.bytesRead, head);
    EXPECT_EQ(platform.disk().outOfOrderWrites, 0u);
    // The new archive is on stable storage before the old one's name goes.
    const std::vector<Op>& calls = platform.calls();
    const auto flush = std::find(calls.begin(), calls.end(), Op::flush);
    const auto removal = std::find(calls.begin(), calls.end(), Op::removeName);
    ASSERT_NE(removal, calls.end());
    EXPECT_LT(flush, removal);

    // Progress: once the head is written, then after each piece of the old data, then once
    // with everything written. Every piece after the first starts where a file system can
    // share blocks, and none is so long that the progress would stall.
    const auto& progress = platform.progress;
    ASSERT_GE(progress.size(), 4u) << "the old data went in one piece";
    EXPECT_EQ(progress.front(), std::make_pair(head, total));
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    EXPECT_EQ(progress[progress.size() - 2].first, original.size());
    for (std::size_t i = 1; i < progress.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(progress[i].second, total);
        EXPECT_GT(progress[i].first, progress[i - 1].first);
        if (i + 2 < progress.size()) {
            EXPECT_EQ(progress[i].first % copyAlignment, 0u);
        }
        if (i + 1 < progress.size()) {
            EXPECT_LE(progress[i].first - progress[i - 1].first, copyPieceSize);
        }
    }
}

TEST_F(Rewrite, ProgressStopsAtAFailure) {
    spec.trailingBytes = 20u << 20;
    install(buildArchive(spec));
    platform.setFault({.nth = 3, .kind = FaultKind::ioError, .only = Op::copyFrom});
    EXPECT_FALSE(apply());
    expectUnchanged();
    // Nothing is reported past the piece that failed: not the old data's end, not the whole.
    ASSERT_FALSE(platform.progress.empty());
    EXPECT_LT(platform.progress.back().first, original.size());
}

TEST_F(Rewrite, SharedNamesPointAtOneCopy) {
    spec.entries.push_back({"WLD05.BMP", 3, 10});
    spec.entries.push_back({patchSet[0].entryName, 5, 7});  // the key row's name, twice
    install(buildArchive(spec));
    ASSERT_TRUE(apply());
    const Bytes& out = *platform.file(archivePath);
    EXPECT_EQ(out.size(), original.size() + growth);
    for (const char* name : {"wld05.bmp", patchSet[0].entryName}) {
        SCOPED_TRACE(name);
        const PackEntry first = entryAt(out, entryIndex(spec, name));
        const PackEntry second =
            entryAt(out, spec.entries.size() - (std::string(name) == "wld05.bmp" ? 2 : 1));
        EXPECT_EQ(first.dataOffset, second.dataOffset);
        EXPECT_EQ(second.lengthA, first.lengthA);
        EXPECT_EQ(second.storageMode, 0u);
    }
    // The running offset advanced once for the row, so the last payload still ends the file.
    const PackEntry last = entryAt(out, entryIndex(spec, "WLD26.BMP"));
    EXPECT_EQ(12 + spec.entries.size() * spec.entrySize + last.dataOffset + last.lengthA,
              out.size());
}

// What the archive cannot take is settled in memory, before it moves: such an archive is
// never renamed. A failure after the move puts it back.
TEST_F(Rewrite, DetectedFailuresLeaveTheArchiveAsItWas) {
    constexpr std::uint64_t limit = 0xFFFFFFFFull;  // the last offset 32 bits can hold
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
         false},
        {"one byte too long to keep 32-bit offsets once updated",
         [&](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.disk().reportedLength[archivePath] = limit - growth + 1;
         },
         false},
        // Just long enough: the archive moves aside, and the copy then finds the fake file
        // shorter than it says, which puts it back.
        {"exactly long enough to keep 32-bit offsets once updated",
         [&](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.disk().reportedLength[archivePath] = limit - growth;
         },
         true},
        {"create fails",
         [](RewriteSetup& t) {
             t.install(buildArchive(t.spec));
             t.platform.setFault({.nth = 1, .persistent = true, .only = Op::createNew});
         },
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RewriteSetup t;
        c.arrange(t);
        EXPECT_FALSE(t.apply());
        t.expectUnchanged();
        EXPECT_EQ(t.platform.calledAny({Op::rename}), c.moved);
        if (!c.moved) {
            EXPECT_FALSE(t.platform.calledAny({Op::createNew, Op::writeAt}));
        }
    }
}

TEST_F(Rewrite, OccupiedBackupNameStopsBeforeAnythingMoves) {
    install(buildArchive(spec));
    platform.put(backupPath, {9, 9, 9});
    EXPECT_FALSE(apply());
    EXPECT_EQ(*platform.file(archivePath), original);
    EXPECT_EQ(*platform.file(backupPath), (Bytes{9, 9, 9}));
}

TEST_F(Rewrite, UndeletableBackupStillSucceeds) {
    install(buildArchive(spec));
    platform.disk().undeletable.insert(backupPath);
    EXPECT_TRUE(apply());
    EXPECT_EQ(platform.file(archivePath)->size(), original.size() + growth);
    EXPECT_EQ(*platform.file(backupPath), original);
}

}  // namespace
}  // namespace velmora::testing
