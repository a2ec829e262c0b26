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
    noHeader,          // the file is shorter than the header
};

// A word for a check's answer, for diagnostics.
const char* describe(DirectoryCheck check);

// The directory's size in bytes, in the 32-bit arithmetic the format uses; meaningful once
// checkHeader has answered ok.
inline std::uint32_t directorySize(const PackHeader& header) {
    return std::uint32_t(header.entryCount) * header.entrySize;
}

// Whether the header describes a directory that the file of `fileLength` bytes can hold.
// Decided before any directory byte is read or any buffer is sized from the header.
DirectoryCheck checkHeader(const PackHeader& header, std::uint64_t fileLength);

// The header and the directory as they lie at the start of the file, seen entry by entry.
// Every address into the directory is worked out here and nowhere else.
class DirectoryView {
public:
    // `head` holds a header that passed checkHeader, followed by the whole directory it
    // describes; with no entries, the header alone.
    explicit DirectoryView(std::uint8_t* head) : head_(head), header_(readPackHeader(head)) {}

    const PackHeader& header() const { return header_; }
    // How many entries there are to visit: none when entryCount is 0 or negative.
    std::size_t count() const { return header_.entryCount > 0 ? std::size_t(header_.entryCount) : 0; }
    // File offset of the data area: the header and the directory together.
    std::uint64_t dataStart() const {
        return packHeaderSize + (header_.entryCount > 0 ? directorySize(header_) : 0);
    }

    PackEntry fields(std::size_t index) const { return readPackEntry(entry(index)); }
    void setFields(std::size_t index, const PackEntry& fields) { writePackEntry(entry(index), fields); }
    bool nameMatches(std::size_t index, const char* name) const {
        return namesMatch(entry(index) + entryFixedSize, nameFieldSize(), name);
    }
    // Whether every name ends inside its own entry.
    bool namesTerminated() const;

private:
    std::uint8_t* entry(std::size_t index) const {
        return head_ + packHeaderSize + index * header_.entrySize;
    }
    std::size_t nameFieldSize() const { return header_.entrySize - entryFixedSize; }

    std::uint8_t* head_;
    PackHeader header_;
};

}  // namespace velmora
