// The rewrite on arbitrary archive bytes, on the head alone and through the whole
// applyPatchSet: the head's check and the directory rewrite must agree with the layout, a
// rewrite must touch only the matched entries' fixed fields and point them at their payloads
// inside the new file, and the file on the platform must end as the original or as the
// complete update, written in increasing offsets, the complete update exactly when the probe
// finds the archive pending and every row its entry.
#include <algorithm>
#include <cstring>

#include "FuzzSupport.h"
#include "pack/ArchivePaths.h"
#include "pack/ArchiveRewrite.h"
#include "pack/UpdateProbe.h"
#include "patchset/PatchSet.h"
#include "support/ArchiveBuilder.h"

namespace velmora::fuzz {

std::vector<Bytes> seedInputs() { return seedArchives(); }

}  // namespace velmora::fuzz

namespace {

using namespace velmora;
using namespace velmora::fuzz;

PatchPayloads payloadArray() {
    PatchPayloads payloads;
    std::copy(rowPayloads().begin(), rowPayloads().end(), payloads.begin());
    return payloads;
}

// The bytes of entry fixed fields a rewrite may change: those of entries whose name field
// holds a row's name. Anything else differing is a stray write.
void checkOnlyMatchedEntriesChanged(const Bytes& before, const Bytes& after) {
    FUZZ_CHECK(before.size() == after.size());
    const Layout layout = readLayout(before);
    std::vector<bool> mayChange(before.size(), false);
    if (layout.wellFormed) {
        for (std::int32_t i = 0; i < layout.entryCount; ++i) {
            const std::size_t at = 12 + std::size_t(i) * layout.entrySize;
            for (const PatchItem& item : patchSet)
                if (fieldHoldsName(before.data() + at + 16, layout.entrySize - 16, item.entryName))
                    std::fill(mayChange.begin() + long(at), mayChange.begin() + long(at + 16), true);
        }
    }
    for (std::size_t i = 0; i < before.size(); ++i)
        FUZZ_CHECK(mayChange[i] || before[i] == after[i]);
}

// Every entry matching a row reads as that row's payload, stored, inside the new file.
void checkEntriesPointAtPayloads(const Bytes& image, const Bytes& updated) {
    const Layout layout = readLayout(image);
    FUZZ_CHECK(layout.wellFormed);
    FUZZ_CHECK(updated.size() == image.size() + documentedGrowth);
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        const Payload& payload = rowPayloads()[row];
        for (std::int32_t i = 0; i < layout.entryCount; ++i) {
            const std::uint8_t* entry = image.data() + 12 + std::size_t(i) * layout.entrySize;
            if (!fieldHoldsName(entry + 16, layout.entrySize - 16, patchSet[row].entryName)) continue;
            FUZZ_CHECK(le32(entry) == payload.length && le32(entry + 4) == payload.length);
            FUZZ_CHECK(le32(entry + 8) == 0);
            const std::uint64_t start = layout.directoryEnd + le32(entry + 12);
            FUZZ_CHECK(start >= image.size());  // never into the old bytes
            FUZZ_CHECK(start + payload.length <= updated.size());
            FUZZ_CHECK(std::memcmp(updated.data() + start, payload.bytes, payload.length) == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes original(data, data + size);
    const std::uint64_t growth = documentedGrowth;
    const std::optional<Bytes> expected = expectedRewrittenImage(original);

    // The head alone, as the rewrite reads and rewrites it.
    {
        testing::FakePlatform memory;
        memory.put(testing::archivePath, original);
        auto file = memory.openForReading(testing::archivePath);
        FUZZ_CHECK(file);
        ArchiveHead head = readArchiveHead(*file);
        file->close();
        // The header when the file holds one, then the directory when the header holds.
        FUZZ_CHECK(memory.bytesRead == (size < 12 ? 0 : head.bytes.size()));
        const bool usable = head.readable() && fitsAfterGrowth(head.fileLength, growth);
        FUZZ_CHECK(usable == (expectedImageCheck(original, growth) == ImageVerdict::ok));
        if (usable) {
            const Bytes before = head.bytes;
            FUZZ_CHECK(std::equal(before.begin(), before.end(), original.begin()));
            const bool rewritten = rewriteDirectory(head, payloadArray());
            FUZZ_CHECK(rewritten == expected.has_value());
            checkOnlyMatchedEntriesChanged(before, head.bytes);
            if (rewritten) {
                FUZZ_CHECK(std::equal(head.bytes.begin(), head.bytes.end(), expected->begin()));
                Bytes updated = *expected;
                updated.insert(updated.end(), appendedPayloads().begin(), appendedPayloads().end());
                checkEntriesPointAtPayloads(*expected, updated);
            }
        } else {
            FUZZ_CHECK(!expected);
        }
    }

    // The whole rewrite on the platform, as the driver starts it on an archive whose head, read
    // through the file it holds, is pending: the original or the complete update, nothing
    // else.
    testing::FakePlatform platform;
    platform.put(testing::archivePath, original);
    bool applied = false;
    {
        std::unique_ptr<File> archive = platform.openForUpdate(testing::archivePath);
        FUZZ_CHECK(archive);
        ArchiveHead head = readArchiveHead(*archive);
        if (updateStateOf(head) == UpdateState::pending) {
            applied = applyPatchSet(platform, platform, *archivePathsFor(testing::installDir), archive, head,
                                    payloadArray());
            // Handed back on success alone, for the caller to close.
            FUZZ_CHECK((archive != nullptr) == applied);
        }
    }
    FUZZ_CHECK(applied == (expected && expectedProbe(original) == ProbeVerdict::pending));
    FUZZ_CHECK(platform.openFiles() == 0);
    FUZZ_CHECK(platform.disk().outOfOrderWrites == 0);
    FUZZ_CHECK(platform.disk().names.size() == 1);
    const Bytes* onDisk = platform.file(testing::archivePath);
    FUZZ_CHECK(onDisk);
    if (applied) {
        FUZZ_CHECK(onDisk->size() == size + growth);
        FUZZ_CHECK(std::equal(expected->begin(), expected->end(), onDisk->begin()));
        FUZZ_CHECK(std::equal(appendedPayloads().begin(), appendedPayloads().end(),
                              onDisk->begin() + long(size)));
    } else {
        FUZZ_CHECK(*onDisk == original);
    }
    return 0;
}
