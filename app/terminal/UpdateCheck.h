// --check: whether the archive still needs the update, told without touching anything.
#pragma once

#include <cstdio>

#include "app/terminal/PatchSession.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"

namespace velmora {

// Finds the archive as an update would and asks the update-state probe about it; no recovery
// runs and nothing is renamed or written. Writes one word to `output` ("pending", "made",
// "cannot tell", "not installed", "no archive"), the reasons to `host`'s explanations,
// and returns the exit status: exitPending, exitUpdated (made), exitCannotTell,
// exitInstallDirNotFound or exitArchiveNotFound.
int runUpdateCheck(FileSystem& files, Registry& registry, HostInterface& host, std::FILE* output,
                   ErrorDescriber describe);

}  // namespace velmora
