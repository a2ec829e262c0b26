#include "support/ArchiveModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"

namespace velmora::testing::model {

namespace {

constexpr std::uint64_t headerSize = 12;
constexpr std::uint64_t fixedFields = 16;

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The model is used by gtest programs and by libFuzzer targets alike: a program without its
// payloads is broken whichever it is, and aborting is what both notice.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "archive model: %s\n", what);
    std::abort();
}

}  // namespace

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

const std::vector<Payload>& rowPayloads() {
    static const std::vector<Payload> payloads = [] {
        std::vector<Payload> out;
        for (const PatchItem& item : patchSet) {
            const auto payload = embeddedPayload(item.payloadId);
            require(payload && payload->bytes && payload->length > 0, "a payload is missing");
            out.push_back(*payload);
        }
        return out;
    }();
    return payloads;
}

const Bytes& appendedPayloads() {
    static const Bytes bytes = [] {
        Bytes out;
        for (const Payload& p : rowPayloads()) out.insert(out.end(), p.bytes, p.bytes + p.length);
        require(out.size() == documentedGrowth, "the payloads do not add up to the documented growth");
        return out;
    }();
    return bytes;
}

bool fieldHoldsName(const std::uint8_t* field, std::size_t fieldSize, std::string_view name) {
    if (fieldSize <= name.size() || field[name.size()] != 0) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint8_t c = field[i];
        if (c >= 'A' && c <= 'Z') c = std::uint8_t(c - 'A' + 'a');
        if (c != std::uint8_t(name[i])) return false;
    }
    return true;
}

// An entry's name field, which lies inside the archive in memory once the directory does:
// its size fits a size_t of either width.
std::size_t nameFieldSize(const Layout& layout) { return std::size_t(layout.entrySize - fixedFields); }

Layout readLayout(const Bytes& archive) {
    Layout layout;
    if (archive.size() < headerSize) return layout;
    layout.entryCount = std::int32_t(le32(archive.data() + 4));
    layout.entrySize = le32(archive.data() + 8);
    if (layout.entryCount <= 0 || layout.entrySize < fixedFields + 1) return layout;
    const std::uint64_t directory = std::uint64_t(layout.entryCount) * layout.entrySize;
    if (directory > 0xFFFFFFFFu || headerSize + directory > archive.size()) return layout;
    for (std::int32_t i = 0; i < layout.entryCount; ++i) {
        const std::uint8_t* field =
            archive.data() + headerSize + std::uint64_t(i) * layout.entrySize + fixedFields;
        if (!std::memchr(field, 0, nameFieldSize(layout))) return layout;
    }
    layout.wellFormed = true;
    layout.directoryEnd = headerSize + directory;
    return layout;
}

ProbeVerdict expectedProbe(const Bytes& archive) {
    const Layout layout = readLayout(archive);
    if (!layout.wellFormed) return ProbeVerdict::cannotTell;
    for (std::int32_t i = 0; i < layout.entryCount; ++i) {
        const std::uint8_t* entry = archive.data() + headerSize + std::uint64_t(i) * layout.entrySize;
        if (!fieldHoldsName(entry + fixedFields, nameFieldSize(layout), keyEntryName))
            continue;
        if (le32(entry + 8) != 0) return ProbeVerdict::pending;
        // Made only if no stored entry of a patched name points past the end of the file:
        // a rewrite cut short has its directory but not all its payloads.
        for (std::int32_t j = 0; j < layout.entryCount; ++j) {
            const std::uint8_t* other =
                archive.data() + headerSize + std::uint64_t(j) * layout.entrySize;
            if (le32(other + 8) != 0 ||
                layout.directoryEnd + le32(other + 12) + le32(other) <= archive.size())
                continue;
            for (const PatchItem& item : patchSet)
                if (fieldHoldsName(other + fixedFields, nameFieldSize(layout),
                                   item.entryName))
                    return ProbeVerdict::cannotTell;
        }
        return ProbeVerdict::applied;
    }
    return ProbeVerdict::cannotTell;
}

ImageVerdict expectedImageCheck(const Bytes& archive, std::uint64_t growth) {
    if (archive.size() + growth > 0xFFFFFFFFu) return ImageVerdict::tooLarge;
    if (archive.size() < headerSize) return ImageVerdict::malformed;
    // No entries at all is a well-formed (if useless) directory.
    if (std::int32_t(le32(archive.data() + 4)) <= 0) return ImageVerdict::ok;
    return readLayout(archive).wellFormed ? ImageVerdict::ok : ImageVerdict::malformed;
}

std::optional<Bytes> expectedRewrittenImage(const Bytes& archive) {
    const Layout layout = readLayout(archive);
    if (!layout.wellFormed || archive.size() + documentedGrowth > 0xFFFFFFFFu) return std::nullopt;
    Bytes image = archive;
    // Offsets count from the start of the data area; the payloads go after the old end.
    std::uint64_t offset = archive.size() - layout.directoryEnd;
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        const std::uint32_t length = rowPayloads()[row].length;
        bool matched = false;
        for (std::int32_t i = 0; i < layout.entryCount; ++i) {
            std::uint8_t* entry = image.data() + headerSize + std::uint64_t(i) * layout.entrySize;
            // Names are read from the original: a rewritten entry keeps its name anyway.
            const std::uint8_t* field =
                archive.data() + headerSize + std::uint64_t(i) * layout.entrySize + fixedFields;
            if (!fieldHoldsName(field, nameFieldSize(layout), patchSet[row].entryName))
                continue;
            putLe32(entry, length);
            putLe32(entry + 4, length);
            putLe32(entry + 8, 0);
            putLe32(entry + 12, std::uint32_t(offset));
            matched = true;
        }
        if (!matched) return std::nullopt;
        offset += length;
    }
    return image;
}

std::optional<Bytes> expectedUpdatedArchive(const Bytes& archive) {
    auto image = expectedRewrittenImage(archive);
    if (image) image->insert(image->end(), appendedPayloads().begin(), appendedPayloads().end());
    return image;
}

}  // namespace velmora::testing::model
