// What the fuzz targets hold the core to: the archive format and the update worked out again
// here from the documented layout, without calling pack/, so that a target compares two
// independent readings of the same bytes instead of trusting the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"
#include "support/ArchiveBuilder.h"
#include "support/FakePlatform.h"

// A broken promise ends the run the way libFuzzer and ctest both notice: abort.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,         \
                         #condition);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace velmora::fuzz {

using Bytes = std::vector<std::uint8_t>;

using testing::documentedGrowth;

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

bool isPrefix(const Bytes& prefix, const Bytes& whole);

// The file under `path` on the fake disk, or null when there is none.
const Bytes* fileAt(const testing::Disk& disk, const std::string& path);

std::uint32_t le32(const std::uint8_t* p);

// The inputs that start every target's corpus, in the target's own input format.
std::vector<Bytes> seedInputs();

// The archives the seeds are made from: valid archives with all fourteen names, the key
// alone, duplicates, tight and loose entry sizes, and a few just past the edges.
std::vector<Bytes> seedArchives();

}  // namespace velmora::fuzz
