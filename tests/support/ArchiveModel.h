// The archive format and the update worked out again here from the documented layout, without
// calling pack/, so that a test compares two independent readings of the same bytes instead of
// trusting the code under test to tell what it should have written. The fuzz targets hold the
// core to it on arbitrary bytes; the driver, recovery and end-to-end tests take their expected
// updated archive from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "patchset/PayloadSource.h"

namespace velmora::testing::model {

using Bytes = std::vector<std::uint8_t>;

// How much the update adds to an archive whose rows each match one entry: the sum of the
// fourteen payloads' lengths, kept here apart from the program's own, as the one figure every
// test checks it against.
inline constexpr std::uint64_t documentedGrowth = 145358;

// The fourteen payloads in row order, from the same embedded copies the programs carry.
const std::vector<Payload>& rowPayloads();
// All fourteen appended one after another, as the update writes them.
const Bytes& appendedPayloads();

enum class ProbeVerdict { pending, applied, cannotTell };
enum class ImageVerdict { ok, malformed, tooLarge };

struct Layout {
    bool wellFormed = false;  // header, directory size and every name are acceptable
    std::int32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint64_t directoryEnd = 0;  // header plus directory, when wellFormed
};

Layout readLayout(const Bytes& archive);

// The update-state probe's answer for an archive with these bytes.
ProbeVerdict expectedProbe(const Bytes& archive);
// checkArchiveImage's answer for these bytes and growth.
ImageVerdict expectedImageCheck(const Bytes& archive, std::uint64_t growth);
// Whether the name field holds `name` (lower case) up to its NUL, ASCII capitals folded.
bool fieldHoldsName(const std::uint8_t* field, std::size_t fieldSize, std::string_view name);
// The directory with every row's entries pointed at its payload, or nothing when the update
// must refuse (malformed, too large, a row without an entry). Only the image: no payloads.
std::optional<Bytes> expectedRewrittenImage(const Bytes& archive);
// The whole updated file: the rewritten image followed by the payloads.
std::optional<Bytes> expectedUpdatedArchive(const Bytes& archive);

std::uint32_t le32(const std::uint8_t* p);

}  // namespace velmora::testing::model
