// What the campaigns share: the starting disks, one run of the update as the next launch
// would make it, and the one check every disturbed run must pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {

struct Reference {
    Bytes original;  // the archive before the update
    Bytes updated;   // what a clean run makes of it
};
const Reference& reference();

struct Fixture {
    const char* what;
    Disk disk;
    bool startsUpdated;  // the update was already complete, only the tidying was left
};
// A pending archive, and what an interrupted run leaves: the backup beside a partly written
// archive, beside a complete one, or alone.
std::vector<Fixture> fixtures();

// A machine with `disk` and the install directory registered.
FakePlatform machineWith(const Disk& disk);

struct RunEnd {
    std::optional<Outcome> outcome;  // none when the run raised or crashed
    bool raised = false;             // a FileError came out
    bool crashed = false;
};
RunEnd runOn(FakePlatform& platform);

enum class Ending {
    original,       // the archive as it was, no backup
    updated,        // the complete update, no backup
    backupLeft,     // the complete update, the original still under the backup name
    originalAside,  // the original under the backup name, the archive missing or cut short
};
const char* endingName(Ending ending);

// Whether the two names hold one of the endings above, and nothing else lies on the disk.
std::optional<Ending> classify(const Disk& disk);
std::string describe(const Disk& disk);

// The promise, checked on what a run left: every handle closed; one box matching the outcome,
// or none when the run raised or crashed; an ending above, a leftover only when a call
// failed; a success or "already made" only with the update in place, a failure only with the
// original (or with the update the run found complete). Then one clean run must end with
// the update in place and nothing left beside it.
std::optional<Ending> expectSafeEnding(FakePlatform& platform, const RunEnd& end, bool faulted,
                                       bool startedUpdated);

}  // namespace velmora::testing
