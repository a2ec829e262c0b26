// The update with nobody at the screen (VelmoraPatch.exe /S): no dialog and no box; the exit
// status tells the outcome, in the numbers velmora-patch gives the same outcomes, so that a
// script reads both programs alike.
#pragma once

#include "app/ExitStatus.h"
#include "app/win32/RunScreens.h"
#include "patchset/PayloadSource.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"

namespace velmora {

// Runs the update, its lines on `screen`, and returns the exit status.
int runUnattended(FileSystem& files, Registry& registry, QuietScreen& screen,
                  PayloadSource& payloads);

// Inside a handler of what the update raised: says it in `host`'s explanations, in words, as
// the dialog's box or the status alone will show it.
void explainRaised(HostInterface& host);

}  // namespace velmora
