#include "pack/PackFormat.h"

#include <cstring>

namespace velmora {

PackHeader readPackHeader(const std::uint8_t* bytes) {
    return PackHeader{readLe32(bytes), std::int32_t(readLe32(bytes + 4)), readLe32(bytes + 8)};
}

PackEntry readPackEntry(const std::uint8_t* entry) {
    return PackEntry{readLe32(entry), readLe32(entry + 4), readLe32(entry + 8),
                     readLe32(entry + 12)};
}

void writePackEntry(std::uint8_t* entry, const PackEntry& fields) {
    writeLe32(entry, fields.lengthA);
    writeLe32(entry + 4, fields.lengthB);
    writeLe32(entry + 8, fields.storageMode);
    writeLe32(entry + 12, fields.dataOffset);
}

namespace {

std::uint8_t fold(std::uint8_t c) {
    return (c >= 0x41 && c <= 0x5A) ? std::uint8_t(c + 0x20) : c;
}

}  // namespace

bool namesMatch(const std::uint8_t* field, std::size_t fieldSize, const char* name) {
    const auto* other = reinterpret_cast<const std::uint8_t*>(name);
    for (std::size_t i = 0; i < fieldSize; ++i) {
        const std::uint8_t a = field[i];
        const std::uint8_t b = other[i];
        if (a == b) {
            if (a == 0) return true;
        } else if (fold(a) != fold(b)) {
            return false;
        }
    }
    return false;  // no NUL inside the field
}

DirectoryCheck checkHeader(const PackHeader& header, std::uint64_t fileLength) {
    if (fileLength < packHeaderSize) return DirectoryCheck::noHeader;
    if (header.entryCount <= 0) return DirectoryCheck::noEntries;
    if (header.entrySize < minimumEntrySize) return DirectoryCheck::entryTooSmall;
    const std::uint64_t size = std::uint64_t(header.entryCount) * header.entrySize;
    if (size > 0xFFFFFFFFu) return DirectoryCheck::sizeOverflow;
    if (packHeaderSize + size > fileLength) return DirectoryCheck::pastEndOfFile;
    return DirectoryCheck::ok;
}

const char* describe(DirectoryCheck check) {
    switch (check) {
        case DirectoryCheck::ok: return "well-formed";
        case DirectoryCheck::noEntries: return "no directory entries";
        case DirectoryCheck::entryTooSmall: return "directory entries too small for their fields";
        case DirectoryCheck::sizeOverflow: return "directory size beyond 32 bits";
        case DirectoryCheck::pastEndOfFile: return "directory runs past the end of the file";
        case DirectoryCheck::unterminatedName: return "an entry name without its NUL";
        case DirectoryCheck::noHeader: return "shorter than its header";
    }
    return "?";
}

bool DirectoryView::namesTerminated() const {
    for (std::size_t i = 0; i < count(); ++i)
        if (std::memchr(entry(i) + entryFixedSize, 0, nameFieldSize()) == nullptr) return false;
    return true;
}

}  // namespace velmora
