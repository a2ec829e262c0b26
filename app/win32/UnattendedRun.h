// The update with nobody at the screen (VelmoraPatch.exe /S): no dialog and no box; the exit
// status tells the outcome, in the numbers velmora-patch gives the same outcomes, so that a
// script reads both programs alike.
#pragma once

#include "platform/Platform.h"

namespace velmora {

enum ExitStatus : int {
    exitUpdated = 0,  // updated, or found already updated; also every run with the dialog
    exitInstallDirNotFound = 2,
    exitArchiveNotFound = 3,
    exitUpdateFailed = 4,  // the archive is as it was
    exitErrorRaised = 5,   // the update raised an error (a failed read or write, no memory)
    exitUsage = 64,        // an argument that is no switch of the program
};

// Runs the update on `platform` with its boxes left out, and returns the exit status.
int runUnattended(Platform& platform);

}  // namespace velmora
