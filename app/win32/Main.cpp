// The program's entry point and its one application object.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/win32/PatchApp.h"
#include "app/win32/ProcessGuards.h"
#include "app/win32/Switches.h"
#include "app/win32/UnattendedRun.h"

namespace {

// Runs before every other constructor of the program and of its runtime, so before WinMain:
// the stack protector's runtime seeds its canary in a constructor of its own, through the
// system's crypto provider, and that loads libraries by name. Whatever loads after this comes
// from the system folder, and no junction a user made is followed.
__attribute__((constructor(101))) void guardProcess() {
    velmora::restrictLibrarySearch();
    velmora::refuseUserMadeRedirections();
}

velmora::PatchApp theApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        // The command line as the runtime split it, the program's own name first (a process
        // may be started with none at all).
        std::vector<std::wstring> arguments;
        if (__wargv != nullptr && __argc > 1) arguments.assign(__wargv + 1, __wargv + __argc);
        return theApp.run(instance, velmora::parseSwitches(arguments));
    } catch (...) {
        // Raised before or after the dialog (no memory for the program's own name): there is
        // no window left to report in, and the status says it, with or without a switch.
        return velmora::exitErrorRaised;
    }
}
