#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "Campaign.h"
#include "pack/PackFormat.h"
#include "patchset/PatchSet.h"

namespace velmora::testing {
namespace {

constexpr std::uint64_t growth = documentedGrowth;

Bytes header(Bytes archive, std::int32_t entryCount, std::uint32_t entrySize) {
    return withHeader(std::move(archive), entryCount, entrySize);
}

// Every entry of a row's name points at the row's one appended copy, stored.
void expectRowsShareTheirCopy(const Bytes& out) {
    const PackHeader head = readPackHeader(out.data());
    const std::size_t fieldSize = head.entrySize - entryFixedSize;
    for (const PatchItem& row : patchSet) {
        std::optional<PackEntry> first;
        for (std::int32_t i = 0; i < head.entryCount; ++i) {
            const std::uint8_t* entry =
                out.data() + packHeaderSize + std::size_t(i) * head.entrySize;
            if (!namesMatch(entry + entryFixedSize, fieldSize, row.entryName)) continue;
            const PackEntry e = readPackEntry(entry);
            if (!first) first = e;
            EXPECT_EQ(e.dataOffset, first->dataOffset) << row.entryName;
            EXPECT_EQ(e.lengthA, first->lengthA) << row.entryName;
            EXPECT_EQ(e.storageMode, 0u) << row.entryName;
        }
        EXPECT_TRUE(first.has_value()) << row.entryName;
    }
}

// Each damaged archive gets its outcome from a whole run. All but the duplicate names are
// refused and left exactly as they were, without a single call that could change anything.
TEST(MalformedArchives, GetTheirOutcomeAndStayUntouched) {
    const Bytes original = reference().original;
    const std::uint32_t length = std::uint32_t(original.size());
    const std::int32_t entries = std::int32_t(sampleArchiveSpec().entries.size());
    struct Case {
        const char* what;
        std::function<void(FakePlatform&, Bytes&)> damage;
        Outcome expected = Outcome::updateFailed;
    } cases[] = {
        {"shorter than its header", [](FakePlatform&, Bytes& a) { a.resize(packHeaderSize - 1); }},
        {"empty", [](FakePlatform&, Bytes& a) { a.clear(); }},
        {"a directory under the archive's name",
         [](FakePlatform& p, Bytes&) {
             p.disk().erase(archivePath);
             p.disk().directories.insert(archivePath);
         }},
        {"entryCount 0", [](FakePlatform&, Bytes& a) { a = header(a, 0, 40); }},
        {"entryCount negative", [](FakePlatform&, Bytes& a) { a = header(a, -1, 40); }},
        {"entryCount huge", [](FakePlatform&, Bytes& a) { a = header(a, INT32_MAX, 40); }},
        {"entrySize below 17", [&](FakePlatform&, Bytes& a) { a = header(a, entries, 16); }},
        {"entrySize beyond the file", [&](FakePlatform&, Bytes& a) { a = header(a, 1, length); }},
        {"directory running past the end",
         [&](FakePlatform&, Bytes& a) { a = header(a, std::int32_t(length / 40 + 1), 40); }},
        // 0x08000001 x 32 is 2^32 + 32: cut to 32 bits, the directory would fit the file.
        {"size product wrapping in 32 bits",
         [](FakePlatform&, Bytes& a) { a = header(a, 0x08000001, 32); }},
        {"a name without its NUL",
         [](FakePlatform&, Bytes& a) {
             std::memset(a.data() + packHeaderSize + entryFixedSize, 'x', 40 - entryFixedSize);
         }},
        {"length just too long for 32-bit offsets once updated",
         [](FakePlatform& p, Bytes&) { p.disk().reportedLength[archivePath] = (1ull << 32) - growth; }},
        {"length at the 32-bit limit",
         [](FakePlatform& p, Bytes&) { p.disk().reportedLength[archivePath] = (1ull << 32) - 1; }},
        {"duplicate names",
         [](FakePlatform&, Bytes& a) {
             ArchiveSpec spec = sampleArchiveSpec();
             spec.entries.push_back({"WLD05.BMP", 3, 10});
             spec.entries.push_back({patchSet[0].entryName, 5, 7});
             a = buildArchive(spec);
         },
         Outcome::updateSucceeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform = machineWith({{archivePath, original}});
        Bytes archive = original;
        c.damage(platform, archive);
        if (platform.disk().has(archivePath)) platform.put(archivePath, archive);
        const Disk before = platform.files();
        const RunEnd end = runOn(platform);
        EXPECT_EQ(end.outcome, c.expected);
        EXPECT_EQ(platform.messages.size(), 1u);
        EXPECT_EQ(platform.openFiles(), 0u);
        if (c.expected == Outcome::updateSucceeded) {
            EXPECT_FALSE(platform.disk().has(backupPath));
            EXPECT_EQ(platform.file(archivePath)->size(), archive.size() + growth);
            expectRowsShareTheirCopy(*platform.file(archivePath));
        } else {
            EXPECT_TRUE(platform.files() == before);
            EXPECT_FALSE(platform.calledAny(
                {Op::createNew, Op::writeAt, Op::copyFrom, Op::rename, Op::removeName}));
        }
    }
}

}  // namespace
}  // namespace velmora::testing
