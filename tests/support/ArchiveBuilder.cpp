#include "support/ArchiveBuilder.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "pack/PackFormat.h"
#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"
#include "support/ArchiveModel.h"

namespace velmora::testing {

Bytes buildArchive(const ArchiveSpec& spec) {
    const std::size_t directoryEnd = packHeaderSize + spec.entries.size() * spec.entrySize;
    // One allocation of the final size: a 32-bit test builds archives of hundreds of MiB,
    // which doubling would need half again over.
    std::size_t total = directoryEnd + spec.trailingBytes;
    for (const EntrySpec& e : spec.entries) total += e.contentLength;
    Bytes out;
    out.reserve(total);
    out.resize(directoryEnd, 0);
    writeLe32(out.data(), spec.leadWord);
    writeLe32(out.data() + 4, std::uint32_t(spec.entries.size()));
    writeLe32(out.data() + 8, spec.entrySize);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < spec.entries.size(); ++i) {
        const EntrySpec& e = spec.entries[i];
        std::uint8_t* entry = out.data() + packHeaderSize + i * spec.entrySize;
        writePackEntry(entry, PackEntry{e.contentLength, e.contentLength, e.storageMode, offset});
        std::memset(entry + entryFixedSize, 0xEE, spec.entrySize - entryFixedSize);
        std::memcpy(entry + entryFixedSize, e.name.c_str(), e.name.size() + 1);
        for (std::uint32_t b = 0; b < e.contentLength; ++b)
            out.push_back(std::uint8_t(i * 31 + b));
        offset += e.contentLength;
    }
    for (std::uint32_t b = 0; b < spec.trailingBytes; ++b) out.push_back(std::uint8_t(0xA0 + b));
    return out;
}

ArchiveSpec sampleArchiveSpec() {
    ArchiveSpec spec;
    spec.entries.push_back({"title.bmp", 1, 24});
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        std::string name = patchSet[row].entryName;
        if (row % 2 == 1)
            for (char& c : name)
                if (c >= 'a' && c <= 'z') c = char(c - 32);
        spec.entries.push_back({name, std::uint32_t(row + 1), std::uint32_t(8 + row)});
        if (row == 6) spec.entries.push_back({"wld03.bmpx", 2, 12});
    }
    spec.entries.push_back({"font.dat", 0, 20});
    return spec;
}

Bytes withHeader(Bytes archive, std::int32_t entryCount, std::uint32_t entrySize) {
    writeLe32(archive.data() + 4, std::uint32_t(entryCount));
    writeLe32(archive.data() + 8, entrySize);
    return archive;
}

const PatchPayloads& carriedPayloads() {
    static const PatchPayloads payloads = [] {
        PatchPayloads rows;
        for (std::size_t row = 0; row < patchSet.size(); ++row)
            rows[row] = *embeddedPayload(patchSet[row].payloadId);
        return rows;
    }();
    return payloads;
}

Bytes updateOf(const Bytes& archive) {
    std::optional<Bytes> updated;
    if (model::expectedProbe(archive) == model::ProbeVerdict::pending)
        updated = model::expectedUpdatedArchive(archive);
    if (!updated) {
        // Loud, and no empty archive to compare with: an expectation built on one would
        // fail somewhere far from the cause, or pass against a run that made nothing.
        ADD_FAILURE() << "the archive model finds no update for this archive of "
                      << archive.size() << " bytes";
        throw std::invalid_argument("updateOf: no update for this archive");
    }
    return *updated;
}

}  // namespace velmora::testing
