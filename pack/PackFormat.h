// The pack archive: a 12-byte header, `entryCount` fixed-size directory entries, then the
// data area up to the end of the file. All integers are 32-bit little-endian. Only the
// header and the directory are ever interpreted; entry contents are opaque.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr std::size_t packHeaderSize = 12;
// lengthA, lengthB, storageMode, dataOffset; the name field follows.
inline constexpr std::size_t entryFixedSize = 16;
// The fixed fields and at least a terminating NUL.
inline constexpr std::uint32_t minimumEntrySize = entryFixedSize + 1;

struct PackHeader {
    std::uint32_t leadWord;
    std::int32_t entryCount;
    std::uint32_t entrySize;
};

struct PackEntry {
    std::uint32_t lengthA;
    std::uint32_t lengthB;
    std::uint32_t storageMode;  // 0: stored as is; anything else belongs to the game
    std::uint32_t dataOffset;   // from the start of the data area
};

inline std::uint32_t readLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
    p[2] = std::uint8_t(value >> 16);
    p[3] = std::uint8_t(value >> 24);
}

PackHeader readPackHeader(const std::uint8_t* bytes);
PackEntry readPackEntry(const std::uint8_t* entry);
void writePackEntry(std::uint8_t* entry, const PackEntry& fields);

// Entry names are equal when they are byte for byte equal after folding only 'A'..'Z'
// (0x41-0x5A) to small letters; every other byte, double-byte halves included, compares
// exactly. `field` is an entry's name field of `fieldSize` bytes: a name whose NUL is not
// inside it matches nothing, and no byte past the field is read.
bool namesMatch(const std::uint8_t* field, std::size_t fieldSize, const char* name);

enum class DirectoryCheck {
    ok,
    noEntries,         // entryCount is 0 or negative
    entryTooSmall,     // entrySize below the fixed fields and a NUL
    sizeOverflow,      // entryCount x entrySize does not fit 32 bits
    pastEndOfFile,     // the directory runs past the end of the file
    unterminatedName,  // a name without its NUL inside its entry
};

// The directory's size in bytes; meaningful once checkHeader has answered ok.
inline std::uint32_t directorySize(const PackHeader& header) {
    return std::uint32_t(header.entryCount) * header.entrySize;
}

// Whether the header describes a directory that the file of `fileLength` bytes can hold.
// Decided before any directory byte is read or any buffer is sized from the header.
DirectoryCheck checkHeader(const PackHeader& header, std::uint64_t fileLength);
// Whether every name ends inside its entry; `directory` holds directorySize(header) bytes
// of a header that passed checkHeader.
DirectoryCheck checkNames(const PackHeader& header, const std::uint8_t* directory);

}  // namespace velmora
