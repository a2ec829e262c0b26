#include "app/win32/UnattendedRun.h"

#include <new>

#include "update/UpdateDriver.h"

namespace velmora {

int runUnattended(FileSystem& files, Registry& registry, QuietScreen& screen,
                  PayloadSource& payloads) {
    try {
        return exitStatusOf(runUpdate(files, registry, screen, payloads));
    } catch (...) {
        // What the dialog would report in its stop box (a failed read, write or length query
        // of the archive, memory running out): the run ends there, as a run with the dialog
        // does when the player then cancels.
        explainRaised(screen);
        return exitErrorRaised;
    }
}

void explainRaised(HostInterface& host) {
    try {
        throw;
    } catch (const FileError& error) {
        host.explain(std::string("the update raised an error: ") + error.what());
    } catch (const std::bad_alloc&) {
        host.explain("the update raised an error: out of memory");
    } catch (...) {
        host.explain("the update raised an unexpected error");
    }
}

}  // namespace velmora
