#include <gtest/gtest.h>

#include <algorithm>

#include "pack/PackFormat.h"
#include "pack/UpdateProbe.h"
#include "support/ArchiveBuilder.h"

namespace velmora::testing {
namespace {

ArchiveSpec keyOnly(std::vector<EntrySpec> entries) {
    ArchiveSpec spec;
    spec.entries = std::move(entries);
    return spec;
}

Bytes unterminatedLastName(Bytes archive) {
    const std::uint32_t entrySize = readLe32(archive.data() + 8);
    const std::uint32_t count = readLe32(archive.data() + 4);
    std::uint8_t* last = archive.data() + packHeaderSize + (count - 1) * entrySize;
    std::fill(last + entryFixedSize, last + entrySize, std::uint8_t('a'));
    return archive;
}

TEST(UpdateProbe, TellsPendingAppliedAndCannotTellApart) {
    const Bytes sample = buildArchive(sampleArchiveSpec());
    struct Case {
        const char* what;
        Bytes archive;
        UpdateState expected;
    } cases[] = {
        {"all names pending", sample, UpdateState::pending},
        {"key stored", buildArchive(keyOnly({{"a.bmp"}, {"itemgra.bmp", 0}})), UpdateState::applied},
        {"top bit only", buildArchive(keyOnly({{"itemgra.bmp", 0x80000000u}})), UpdateState::pending},
        {"key last, capitals", buildArchive(keyOnly({{"a"}, {"b"}, {"ITEMGRA.BMP", 7}})),
         UpdateState::pending},
        {"first of two decides", buildArchive(keyOnly({{"itemgra.bmp", 0}, {"itemgra.bmp", 1}})),
         UpdateState::applied},
        {"no key entry", buildArchive(keyOnly({{"wld03.bmp"}, {"itemgra.bmp.bak"}, {"temgra.bmp"}})),
         UpdateState::cannotTell},
        {"entryCount 0", withHeader(sample, 0, 40), UpdateState::cannotTell},
        {"entryCount negative", withHeader(sample, -3, 40), UpdateState::cannotTell},
        {"entrySize below 17", withHeader(sample, 2, 16), UpdateState::cannotTell},
        {"directory past the end", withHeader(sample, 1000, 40), UpdateState::cannotTell},
        {"size wraps 32 bits", withHeader(sample, 0x10000, 0x10000), UpdateState::cannotTell},
        {"name without NUL", unterminatedLastName(sample), UpdateState::cannotTell},
        {"shorter than header", Bytes(sample.begin(), sample.begin() + 11), UpdateState::cannotTell},
        {"empty file", Bytes{}, UpdateState::cannotTell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        platform.put(archivePath, c.archive);
        EXPECT_EQ(isUpdatePending(platform, archivePath), c.expected);
        EXPECT_EQ(platform.openFiles(), 0u);
        EXPECT_EQ(*platform.file(archivePath), c.archive);
        EXPECT_FALSE(platform.calledAny({Op::writeAt, Op::copyFrom, Op::createNew, Op::rename,
                                         Op::removeName}));
    }
}

TEST(UpdateProbe, CannotTellWhatItCannotOpen) {
    FakePlatform platform;
    EXPECT_EQ(isUpdatePending(platform, archivePath), UpdateState::cannotTell);
    platform.disk().directories.insert(archivePath);
    EXPECT_EQ(isUpdatePending(platform, archivePath), UpdateState::cannotTell);
    platform.disk().directories.clear();
    platform.put(archivePath, buildArchive(sampleArchiveSpec()));
    platform.disk().heldElsewhere.insert(archivePath);
    EXPECT_EQ(isUpdatePending(platform, archivePath), UpdateState::cannotTell);
}

TEST(UpdateProbe, ReadsHeaderAndDirectoryOnlyInTwoReads) {
    ArchiveSpec spec = sampleArchiveSpec();
    spec.trailingBytes = 100000;
    FakePlatform platform;
    platform.put(archivePath, buildArchive(spec));
    ASSERT_EQ(isUpdatePending(platform, archivePath), UpdateState::pending);
    EXPECT_EQ(std::count(platform.calls().begin(), platform.calls().end(), Op::readAt), 2);
    EXPECT_EQ(platform.bytesRead, packHeaderSize + spec.entries.size() * spec.entrySize);
}

TEST(UpdateProbe, ReadErrorPassesOutWithTheArchiveClosed) {
    FakePlatform platform;
    platform.put(archivePath, buildArchive(sampleArchiveSpec()));
    platform.setFault({.nth = 2, .kind = FaultKind::ioError, .only = Op::readAt});
    EXPECT_THROW(isUpdatePending(platform, archivePath), FileError);
    EXPECT_EQ(platform.openFiles(), 0u);
    // And the archive can be opened again at once.
    platform.clearFault();
    EXPECT_EQ(isUpdatePending(platform, archivePath), UpdateState::pending);
}

}  // namespace
}  // namespace velmora::testing
