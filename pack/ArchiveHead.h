// The part of an archive the patcher interprets, its header and directory, read from an open
// file and checked against the file's length. The probe, the rewrite and the recovery all
// start from it.
#pragma once

#include <cstdint>
#include <vector>

#include "pack/PackFormat.h"
#include "platform/FileSystem.h"

namespace velmora {

struct ArchiveHead {
    // The header, then the whole directory when `check` is ok; the header alone with no
    // entries; whatever could be read otherwise.
    std::vector<std::uint8_t> bytes;
    std::uint64_t fileLength = 0;
    DirectoryCheck check = DirectoryCheck::noHeader;

    // A header and directory that the rewrite can work on: well-formed, or with no entries.
    bool readable() const {
        return check == DirectoryCheck::ok || check == DirectoryCheck::noEntries;
    }
    // Only for a readable head.
    DirectoryView view() { return DirectoryView(bytes.data()); }
};

// Queries the length, then makes at most two reads: the 12-byte header and, when the header
// describes a directory inside the file, the whole directory. Never reads the data area;
// sizes no buffer from the header before checking it. Raises FileError, and std::bad_alloc for
// a directory larger than the process can hold.
ArchiveHead readArchiveHead(File& file);

// Whether an archive of `length` bytes still keeps 32-bit offsets after growing by `growth`.
inline bool fitsAfterGrowth(std::uint64_t length, std::uint64_t growth) {
    return length + growth <= 0xFFFFFFFFu;
}

}  // namespace velmora
