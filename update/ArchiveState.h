// What state the game's archive is in, as a look that changes nothing finds it: the one
// answer that --check, --list and the search for the game give, and that the update's own
// decision agrees with (it asks the same probe, pack/UpdateProbe.h, of the head it holds).
#pragma once

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Registry.h"

namespace velmora {

struct ArchiveState {
    enum class Kind { notInstalled, noArchive, pending, made, cannotTell };
    Kind kind = Kind::notInstalled;
    // The lines that say why, in English, in the order found; empty when nothing needs saying.
    std::vector<std::string> why;
};

// Finds the archive as an update would (the registry value, then the archive's paths) and asks
// the probe about it. Whatever lies under the backup name leaves the state unknown: an update
// would put it right first, and a look may not. Nothing is renamed or written, and nothing is
// said: the lines are in the answer. Raises FileError for a failing read of the archive,
// RegistryUnusable as the registry raises it, and std::bad_alloc.
ArchiveState archiveStateOf(FileSystem& files, Registry& registry);

// The one word a state is given in: "pending", "made", "cannot tell", "not installed",
// "no archive".
const char* checkWord(ArchiveState::Kind kind);

}  // namespace velmora
