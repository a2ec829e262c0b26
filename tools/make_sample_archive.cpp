// Writes a sample pack archive holding the fourteen patch names among many others, with a
// data area of pseudo-random bytes: the demo's install, the end-to-end tests' input and the
// benchmarks' archives.
//
//   make-sample-archive OUT [ENTRIES [SIZE_BYTES [SEED]]]
//
// Defaults: 2000 entries, 4 MiB, seed 1. The same arguments always give the same file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "pack/PackFormat.h"
#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"

namespace {

// xorshift64*: fast, and reproducible everywhere, unlike the standard engines' distributions.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
};

// What the update will add: the payloads the program carries.
std::uint64_t updateGrowth() {
    std::uint64_t growth = 0;
    for (const velmora::PatchItem& row : velmora::patchSet)
        if (const auto payload = velmora::embeddedPayload(row.payloadId)) growth += payload->length;
    return growth;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::cerr << "usage: make-sample-archive OUT [ENTRIES [SIZE_BYTES [SEED]]]\n";
        return 2;
    }
    const std::uint32_t entries = argc > 2 ? std::uint32_t(std::strtoul(argv[2], nullptr, 10)) : 2000;
    const std::uint64_t size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4u << 20;
    Random random{argc > 4 ? std::strtoull(argv[4], nullptr, 10) * 2654435761u + 1 : 1};
    constexpr std::uint32_t entrySize = 40;
    const std::uint64_t directoryEnd = velmora::packHeaderSize + std::uint64_t(entries) * entrySize;
    if (entries < velmora::patchSet.size() || size < directoryEnd + entries ||
        size > 0xFFFFFFFFull - updateGrowth()) {
        std::cerr << "make-sample-archive: need at least 14 entries, room for one byte each, "
                     "and a size that leaves the update room below 4 GiB\n";
        return 2;
    }

    // Spread the patch names through the directory; every entry gets an equal share of the
    // data area and a nonzero storage mode, as the game's own encoded entries have.
    const std::uint64_t dataSize = size - directoryEnd;
    const std::uint32_t share = std::uint32_t(dataSize / entries);
    // Below 4 GiB, as checked above: it fits a size_t of either width.
    std::vector<std::uint8_t> directory(std::size_t(directoryEnd), 0);
    velmora::writeLe32(directory.data(), 0x4B434150);
    velmora::writeLe32(directory.data() + 4, entries);
    velmora::writeLe32(directory.data() + 8, entrySize);
    const std::uint32_t stride = entries / std::uint32_t(velmora::patchSet.size());
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t* entry = directory.data() + velmora::packHeaderSize + std::size_t(i) * entrySize;
        velmora::writePackEntry(entry, {share, share - share / 3, 1 + i % 3, i * share});
        char name[entrySize - velmora::entryFixedSize] = {};
        if (i % stride == stride / 2 && i / stride < velmora::patchSet.size())
            std::snprintf(name, sizeof name, "%s", velmora::patchSet[i / stride].entryName);
        else
            std::snprintf(name, sizeof name, "%s%05u.bmp", i % 2 ? "chr" : "map", unsigned(i));
        std::memcpy(entry + velmora::entryFixedSize, name, sizeof name);
    }

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(directory.data()), std::streamsize(directory.size()));
    std::vector<std::uint64_t> chunk(1 << 17);
    for (std::uint64_t left = dataSize; left > 0;) {
        for (auto& word : chunk) word = random.next();
        const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size() * sizeof chunk[0]);
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
        left -= n;
    }
    out.close();
    if (!out) {
        std::cerr << "make-sample-archive: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
