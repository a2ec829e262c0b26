// The exit statuses of both programs: velmora-patch, and VelmoraPatch.exe run without its
// dialog (/S), give the same outcome the same number, so that a script reads both alike.
// Kept free of system headers: both programs include it.
#pragma once

#include "update/Outcome.h"

namespace velmora {

// Those marked "terminal" arise only in velmora-patch.
enum ExitStatus : int {
    exitUpdated = 0,             // updated, or found already updated (--check: made); also
                                 // every run of the Windows program with its dialog
    exitCancelled = 1,           // terminal: ｷｬﾝｾﾙ, Escape, n or the end of input at the dialog
    exitInstallDirNotFound = 2,
    exitArchiveNotFound = 3,
    exitUpdateFailed = 4,        // the archive is as it was
    exitErrorRaised = 5,         // the update raised an error (a failed read or write, no
                                 // memory): shown in an error box, and the dialog then
                                 // cancelled; without the dialog, told by this alone
    exitPending = 6,             // terminal, --check: the update is still to be made
    exitCannotTell = 7,          // terminal, --check: the archive's state cannot be told
    exitPrefixRefused = 8,       // terminal: the prefix's registry could not be used
    exitUsage = 64,              // wrong command line, or an argument that is no switch
    exitBySignal = 128,          // terminal: plus the signal's number
};

// The status of an update that ended with `outcome`.
constexpr ExitStatus exitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound: return exitInstallDirNotFound;
        case Outcome::archiveNotFound: return exitArchiveNotFound;
        case Outcome::updateFailed: return exitUpdateFailed;
        case Outcome::alreadyMade:
        case Outcome::updateSucceeded: break;
    }
    return exitUpdated;
}

}  // namespace velmora
