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
    Bytes updated;   // what a clean run must make of it: the archive model's, not a run's
    std::size_t headLength;  // its header and directory
};
const Reference& reference();

struct Fixture {
    const char* what;
    LinkedDisk disk;
    bool startsUpdated;  // the update was already complete, only the tidying was left
};
// A pending archive, and what an interrupted run or a power cut leaves: the backup beside a
// partly written archive, beside a complete one, beside one whose payloads never reached the
// disk, alone, and the archive under both names.
std::vector<Fixture> fixtures();

// The file systems every sweep runs on: ext4's renames and links; ntfs-3g's, with no rename
// that refuses to replace and a full volume that holds on to open files' names; exFAT's and
// FAT's, with neither such a rename nor links.
inline constexpr FileSystemTraits sweptFileSystems[] = {ext4Like, ntfs3gLike, fatLike};

// A machine with `disk` on `fileSystem` and the install directory registered.
FakePlatform machineWith(const LinkedDisk& disk, const FileSystemTraits& fileSystem = ext4Like);
FakePlatform machineWith(const Disk& disk, const FileSystemTraits& fileSystem = ext4Like);
// A machine with a copy of `disk`, its file system and its being full included.
FakePlatform machineWith(const FakeDisk& disk);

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
    originalAside,  // the original under the backup name, the archive missing or an update
                    // in progress
};
const char* endingName(Ending ending);

// Whether `bytes` could be a new archive in progress: no longer than the update, and its
// header and directory the update's own, or zeros where they never reached the disk.
bool isUpdateInProgress(const Bytes& bytes);

// Whether the names hold one of the endings above; `discardLeft` tells whether an update in
// progress also lies under the discard name, or an empty placeholder under the backup name.
// Nothing else may lie on the disk.
std::optional<Ending> classify(const Disk& disk, bool* discardLeft = nullptr);
std::string describe(const Disk& disk);

// Whether a run can still reach the update from this disk: the original lies under the
// archive's or the backup's name, or the update under the archive's. A rename torn into
// neither name by a power cut can lose both; nothing can bring the archive back then.
bool recoverable(const Disk& disk);

// The promise, checked on what a run left: every handle closed, every write at the end of
// its file; one box matching the outcome, or none when the run raised or crashed; an ending
// above, a leftover only when a call failed; a success or "already made" only with the
// update in place, a failure only with the original (or with the update the run found
// complete). Then one clean run must end with the update in place and nothing beside it.
std::optional<Ending> expectSafeEnding(FakePlatform& platform, const RunEnd& end, bool faulted,
                                       bool startedUpdated);

// What can still be asked of a run on a disk that lost the archive: no crash, every handle
// closed, and no claim of the update beyond what the archive's directory shows.
void expectTruthful(FakePlatform& platform, const RunEnd& end);

}  // namespace velmora::testing
