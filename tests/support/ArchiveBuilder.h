// Pack archives built in code, small enough to show each fault plainly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patchset/PayloadStore.h"
#include "support/ArchiveModel.h"
#include "support/FakePlatform.h"

namespace velmora::testing {

struct EntrySpec {
    std::string name;              // written as is, then a NUL
    std::uint32_t storageMode = 1;
    std::uint32_t contentLength = 16;
};

struct ArchiveSpec {
    std::vector<EntrySpec> entries;
    std::uint32_t entrySize = 40;
    std::uint32_t leadWord = 0x4B434150;
    std::uint32_t trailingBytes = 0;  // data area bytes after the last entry's content
};

// Header, directory, then each entry's content in directory order (patterned bytes, so any
// misplaced copy shows), then the trailing bytes. Name fields are padded with 0xEE after the
// NUL to prove those bytes survive untouched.
Bytes buildArchive(const ArchiveSpec& spec);

// The fourteen patch-set names, in upper case for every second row to exercise the name
// match, among a few unrelated entries.
ArchiveSpec sampleArchiveSpec();

// The archive with its header's entryCount and entrySize replaced, nothing else changed.
Bytes withHeader(Bytes archive, std::int32_t entryCount, std::uint32_t entrySize);

using model::documentedGrowth;

// The program's fourteen payloads as the update hands them down, taken from the embedded
// copies without a platform call that a test would count.
const PatchPayloads& carriedPayloads();

// What a clean update must make of `archive`, as the archive model works it out from the
// documented layout (never by running the update, whose output is what tests compare with
// this). Fails the test and throws when the model finds no update for `archive`: a test asks
// only for archives it means to be updatable.
Bytes updateOf(const Bytes& archive);

inline const std::string installDir = "C:\\Games\\Velmora";
inline const std::string archivePath = installDir + "\\Data\\Data09.pak";
inline const std::string backupPath = installDir + "\\Data\\Data09.$$$";
inline const std::string discardPath = installDir + "\\Data\\Data09.$$~";

}  // namespace velmora::testing
