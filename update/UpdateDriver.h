// One whole update, from the registered install directory to exactly one outcome box.
#pragma once

#include "platform/Platform.h"
#include "update/ArchiveLookup.h"
#include "update/Outcome.h"

namespace velmora {

// Runs the update and shows its one outcome box. A FileError, RegistryUnusable or
// std::bad_alloc raised on the way passes through, with no box shown.
Outcome runUpdate(Platform& platform);

}  // namespace velmora
