// One whole update, from the registered install directory to exactly one outcome box.
#pragma once

#include "patchset/PayloadSource.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"
#include "update/ArchiveLookup.h"
#include "update/Outcome.h"

namespace velmora {

// Runs the update on the game that `registry` names, with the images `payloads` carries, and
// shows its one outcome box on `host`, which also hears the explanations, the trace and the
// progress. A FileError, RegistryUnusable or std::bad_alloc raised on the way passes through,
// with no box shown.
Outcome runUpdate(FileSystem& files, Registry& registry, HostInterface& host,
                  PayloadSource& payloads);

}  // namespace velmora
