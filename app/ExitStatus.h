// The exit statuses of both programs: velmora-patch, and VelmoraPatch.exe run without its
// dialog (/S), give the same outcome the same number, so that a script reads both alike.
// Kept free of system headers: both programs include it.
//
// Every status but 0 lies from 11 to 19, or is 64 or 128+N. A POSIX shell that runs a Windows
// program under Wine sees only the low byte of its exit code, and a crash ends with its
// exception's code or its C runtime's: an access violation (0xC0000005) gives 5, abort() and
// an uncaught C++ exception 3, a breakpoint (0x80000003) 3, a fail-fast (0xC0000602) 2, the
// stack protector (0xC000001D) 29, a division by zero (0xC0000094) 148, a stack overflow
// (0xC00000FD) 253, a corrupt heap (0xC0000374) 116, and Wine 53 when the program cannot be
// started (tools/wine-crash-exit-codes.sh). None of the codes that end a crashing program has
// a low byte from 11 to 19, so there a status is the program's own word.
#pragma once

#include "update/Outcome.h"

namespace velmora {

// Those marked "terminal" arise only in velmora-patch, "Windows" only in VelmoraPatch.exe.
enum ExitStatus : int {
    exitUpdated = 0,             // updated, or found already updated (--check: made); also
                                 // every run of the Windows program that showed its dialog
    exitCancelled = 11,          // terminal: ｷｬﾝｾﾙ, Escape, n or the end of input at the dialog
    exitInstallDirNotFound = 12,
    exitArchiveNotFound = 13,
    exitUpdateFailed = 14,       // the archive is as it was
    exitErrorRaised = 15,        // the update raised an error (a failed read or write, no
                                 // memory): shown in an error box, and the dialog then
                                 // cancelled; without the dialog, told by this alone
    exitPending = 16,            // terminal, --check: the update is still to be made
    exitCannotTell = 17,         // terminal, --check: the archive's state cannot be told
    exitPrefixRefused = 18,      // terminal: the prefix's registry could not be used
    exitNoWindow = 19,           // Windows: neither the dialog nor a box could be shown (no
                                 // display, no desktop, no dialog template); nothing done
    exitUsage = 64,              // wrong command line (Windows: /? beside a silent switch)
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
