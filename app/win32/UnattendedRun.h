// The update with nobody at the screen (VelmoraPatch.exe /S): no dialog and no box; the exit
// status tells the outcome, in the numbers velmora-patch gives the same outcomes, so that a
// script reads both programs alike.
#pragma once

#include "app/ExitStatus.h"
#include "platform/Platform.h"

namespace velmora {

// Runs the update on `platform` with its boxes left out, and returns the exit status.
int runUnattended(Platform& platform);

// Inside a handler of what the update raised: says it in the platform's explanations, in
// words, as the dialog's box or the status alone will show it.
void explainRaised(Platform& platform);

}  // namespace velmora
