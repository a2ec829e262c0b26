#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "pack/ArchiveHead.h"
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

// The head of each archive, read as the update reads it, and what the probe makes of it: the
// one table of malformed headers and directories, none of which may pass for an archive to
// update or for one updated.
TEST(UpdateProbe, TellsPendingAppliedAndCannotTellApart) {
    const Bytes sample = buildArchive(sampleArchiveSpec());
    const std::uint32_t length = std::uint32_t(sample.size());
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
        {"entryCount huge", withHeader(sample, INT32_MAX, 40), UpdateState::cannotTell},
        {"entrySize below 17", withHeader(sample, 2, 16), UpdateState::cannotTell},
        {"entrySize beyond the file", withHeader(sample, 1, length), UpdateState::cannotTell},
        {"directory past the end", withHeader(sample, 1000, 40), UpdateState::cannotTell},
        {"size wraps 32 bits to nothing", withHeader(sample, 0x10000, 0x10000), UpdateState::cannotTell},
        // 0x08000001 x 32 is 2^32 + 32: cut to 32 bits, the directory would fit the file.
        {"size wraps 32 bits to a fit", withHeader(sample, 0x08000001, 32), UpdateState::cannotTell},
        {"name without NUL", unterminatedLastName(sample), UpdateState::cannotTell},
        {"shorter than header", Bytes(sample.begin(), sample.begin() + 11), UpdateState::cannotTell},
        {"empty file", Bytes{}, UpdateState::cannotTell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        platform.put(archivePath, c.archive);
        std::unique_ptr<File> file = platform.openForUpdate(archivePath);
        ASSERT_TRUE(file);
        ArchiveHead head = readArchiveHead(*file);
        EXPECT_EQ(updateStateOf(head), c.expected);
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

// A file of any length that holds `start` at its beginning and zeros after, made up as it is
// read: archives past 2 GiB and 4 GiB without the disk or memory they would take. Only reads
// and the length are expected of it.
class SyntheticFile final : public File {
public:
    SyntheticFile(Bytes start, std::uint64_t length) : start_(std::move(start)), length_(length) {}
    std::uint64_t length() override { return length_; }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset >= length_) return 0;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count, length_ - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = offset + i < start_.size() ? start_[std::size_t(offset + i)] : 0;
        return n;
    }
    void writeAt(std::uint64_t, const void*, std::size_t) override { ADD_FAILURE() << "written"; }
    void copyFrom(File&, std::uint64_t, std::uint64_t, std::uint64_t) override { ADD_FAILURE() << "copied"; }
    void flush() override {}
    void close() override {}
    bool rename(const std::string&) override { return false; }
    bool removeName() override { return false; }
    bool discard() override { return false; }
    bool isReachedBy(const std::string&) override { return false; }
    std::string lastFailure() const override { return {}; }
    bool lastFailureWasForRoom() const override { return false; }

private:
    Bytes start_;
    std::uint64_t length_;
};

// Lengths and offsets past 2 GiB and 4 GiB keep every bit through the probe. A file past 4
// GiB is no archive the format can address, but its head is read and judged all the same.
TEST(UpdateProbe, ArchivesPast2And4GiBKeepTheirLengthsAndOffsets) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    // The key entry's data ends `end` bytes into the data area.
    auto keyDataEndingAt = [](std::uint32_t end) {
        Bytes archive = buildArchive(keyOnly({{"itemgra.bmp", 0, 0}}));
        writePackEntry(archive.data() + packHeaderSize, PackEntry{16, 16, 0, end - 16});
        return archive;
    };
    struct Case {
        const char* what;
        Bytes start;
        std::uint64_t length;
        UpdateState expected;
    } cases[] = {
        {"pending, 3 GiB", buildArchive(sampleArchiveSpec()), 3 * gib, UpdateState::pending},
        {"pending, 4 GiB and more", buildArchive(sampleArchiveSpec()), 4 * gib + 4096, UpdateState::pending},
        // Made: the key entry's data ends just inside the file, which a length cut to 31 or
        // 32 bits would put past its end.
        {"made, data up to 3 GiB", keyDataEndingAt(std::uint32_t(3 * gib - 100)), 3 * gib, UpdateState::applied},
        {"made, data up to 4 GiB", keyDataEndingAt(0xFFFFFF00u), 4 * gib + 4096, UpdateState::applied},
        {"cut short past 3 GiB", keyDataEndingAt(std::uint32_t(3 * gib)), 3 * gib, UpdateState::cannotTell},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticFile file(c.start, c.length);
        ArchiveHead head = readArchiveHead(file);
        EXPECT_EQ(head.fileLength, c.length);
        EXPECT_EQ(updateStateOf(head), c.expected);
    }
}

// A directory of nearly 4 GiB, which only a file past 4 GiB can hold: the header, summed
// with it, passes 32 bits. A 32-bit program cannot hold it, and says so by running out of
// memory rather than reading it into a buffer sized from the wrapped sum.
TEST(UpdateProbe, ADirectoryNear4GiBIsMoreThanA32BitProgramHolds) {
    if (sizeof(std::size_t) > 4) GTEST_SKIP() << "only a 32-bit size_t wraps; a 64-bit build would read 4 GiB";
    Bytes start(packHeaderSize, 0);
    writeLe32(start.data() + 4, 1);
    writeLe32(start.data() + 8, 0xFFFFFFF8u);  // header + directory = 2^32 + 4
    SyntheticFile file(start, (std::uint64_t{1} << 32) + 4096);
    EXPECT_THROW(readArchiveHead(file), std::bad_alloc);
}

}  // namespace
}  // namespace velmora::testing
