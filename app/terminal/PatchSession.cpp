#include "app/terminal/PatchSession.h"

#include <new>

#include "app/terminal/Diagnostics.h"
#include "update/UpdateDriver.h"

namespace velmora {

std::string describeRaised(const FileError& error, ErrorDescriber describe) {
    return describe(error.osError()) + " (error " + std::to_string(error.osError()) + ") on " +
           error.fileName();
}

int runPatchSession(FileSystem& files, Registry& registry, HostInterface& host,
                    PayloadSource& payloads, PatchUi& ui, ErrorDescriber describe) {
    bool errorShown = false;
    for (;;) {
        const PatchUi::Answer answer = ui.askToUpdate();
        if (answer == PatchUi::Answer::inputEnded && !errorShown) {
            // Typically a launcher that gave the program no terminal: say what to do instead.
            host.explain("nothing was answered (the input ended at the question), so nothing "
                             "was done; run it in a terminal, or pass --yes to update without "
                             "asking");
        }
        if (answer != PatchUi::Answer::execute) break;
        // An error raised by the update ends the attempt, not the program: the user sees it
        // and may try again (say, after closing the game) or cancel.
        try {
            return exitStatusOf(runUpdate(files, registry, host, payloads));
        } catch (const FileError& error) {
            host.explain("the update raised an error: " + describeRaised(error, describe));
            // The name as the diagnostics print it: a file name cannot command the terminal.
            ui.showUtf8Box(describe(error.osError()) + "\n" + printableLine(error.fileName()),
                           BoxIcon::stop);
        } catch (const std::bad_alloc&) {
            host.explain("the update raised an error: out of memory");
            ui.showUtf8Box("Out of memory.", BoxIcon::exclamation);
        }
        errorShown = true;
        // --yes answers the question once: nobody is there to try again.
        if (ui.answersItself()) break;
    }
    return errorShown ? exitErrorRaised : exitCancelled;
}

}  // namespace velmora
