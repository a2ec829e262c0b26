// The terminal program's whole life after start-up: the dialog, the update on 実行, and the
// error box that sends the user back to the dialog when the update raised an error.
#pragma once

#include "app/terminal/TerminalUi.h"
#include "platform/Platform.h"

namespace velmora {

// The program's exit status.
enum ExitStatus : int {
    exitUpdated = 0,            // updated, or found already updated
    exitCancelled = 1,          // ｷｬﾝｾﾙ, Escape, n or the end of input at the dialog
    exitInstallDirNotFound = 2,
    exitArchiveNotFound = 3,
    exitUpdateFailed = 4,
    exitErrorRaised = 5,        // an error box was shown and the dialog then cancelled
};

// Describes a system error code for the error box.
using ErrorDescriber = std::string (*)(int osError);

int runPatchSession(Platform& platform, TerminalUi& ui, ErrorDescriber describe);

}  // namespace velmora
