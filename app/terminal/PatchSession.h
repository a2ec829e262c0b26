// The terminal program's whole life after start-up: the dialog, the update on 実行, and the
// error box that sends the user back to the dialog when the update raised an error.
#pragma once

#include "app/terminal/TerminalUi.h"
#include "platform/Platform.h"

namespace velmora {

// The program's exit status.
enum ExitStatus : int {
    exitUpdated = 0,            // updated, or found already updated (--check: made)
    exitCancelled = 1,          // ｷｬﾝｾﾙ, Escape, n or the end of input at the dialog
    exitInstallDirNotFound = 2,
    exitArchiveNotFound = 3,
    exitUpdateFailed = 4,
    exitErrorRaised = 5,        // an error box was shown and the dialog then cancelled
    exitPending = 6,            // --check: the update is still to be made
    exitCannotTell = 7,         // --check: the archive's state cannot be told
    exitPrefixRefused = 8,      // the prefix's registry could not be used (see stderr)
    exitUsage = 64,             // wrong command line
    exitBySignal = 128,         // plus the signal's number
};

// Describes a system error code for the error box.
using ErrorDescriber = std::string (*)(int osError);

// Says why on the platform's diagnostics whenever the update raised an error, or the input
// ended with nothing answered.
int runPatchSession(Platform& platform, TerminalUi& ui, ErrorDescriber describe);

}  // namespace velmora
