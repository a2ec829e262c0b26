#include "app/terminal/PatchSession.h"

#include <new>

#include "update/UpdateDriver.h"

namespace velmora {

namespace {

int exitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound: return exitInstallDirNotFound;
        case Outcome::archiveNotFound: return exitArchiveNotFound;
        case Outcome::updateFailed: return exitUpdateFailed;
        case Outcome::alreadyMade:
        case Outcome::updateSucceeded: break;
    }
    return exitUpdated;
}

}  // namespace

int runPatchSession(Platform& platform, TerminalUi& ui, ErrorDescriber describe) {
    bool errorShown = false;
    while (ui.askToUpdate()) {
        // An error raised by the update ends the attempt, not the program: the user sees it
        // and may try again (say, after closing the game) or cancel.
        try {
            return exitStatusOf(runUpdate(platform));
        } catch (const FileError& error) {
            ui.showUtf8Box(describe(error.osError()) + "\n" + error.fileName(), BoxIcon::stop);
        } catch (const std::bad_alloc&) {
            ui.showUtf8Box("Out of memory.", BoxIcon::exclamation);
        }
        errorShown = true;
    }
    return errorShown ? exitErrorRaised : exitCancelled;
}

}  // namespace velmora
