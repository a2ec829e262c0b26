// The fourteen payload views of one rewrite, in row order. They point into the program's own
// image and are never copied.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "patchset/PatchSet.h"
#include "patchset/PayloadSource.h"

namespace velmora {

using PatchPayloads = std::array<Payload, patchSet.size()>;

// Every row's payload, or nothing when one cannot be found or is empty.
std::optional<PatchPayloads> loadPatchPayloads(PayloadSource& source);

// How many bytes the rewrite appends.
inline std::uint64_t totalLength(const PatchPayloads& payloads) {
    std::uint64_t total = 0;
    for (const Payload& p : payloads) total += p.length;
    return total;
}

}  // namespace velmora
