// What the fuzz targets share: the check that ends a run, the archive model they hold the core
// to (support/ArchiveModel.h, shared with the unit tests), and the seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ArchiveModel.h"
#include "support/FakeDisk.h"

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

using testing::model::Bytes;
using testing::model::documentedGrowth;
using testing::model::ImageVerdict;
using testing::model::Layout;
using testing::model::ProbeVerdict;
using testing::model::appendedPayloads;
using testing::model::expectedImageCheck;
using testing::model::expectedProbe;
using testing::model::expectedRewrittenImage;
using testing::model::expectedUpdatedArchive;
using testing::model::fieldHoldsName;
using testing::model::le32;
using testing::model::readLayout;
using testing::model::rowPayloads;

bool isPrefix(const Bytes& prefix, const Bytes& whole);

// The file under `path` on the fake disk, or null when there is none.
const Bytes* fileAt(const testing::Disk& disk, const std::string& path);

// The inputs that start every target's corpus, in the target's own input format.
std::vector<Bytes> seedInputs();

// The archives the seeds are made from: valid archives with all fourteen names, the key
// alone, duplicates, tight and loose entry sizes, and a few just past the edges.
std::vector<Bytes> seedArchives();

}  // namespace velmora::fuzz
