// The program's entry point and its one application object.
#include <windows.h>

#include "app/win32/PatchApp.h"
#include "app/win32/ProcessGuards.h"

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

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    try {
        return theApp.run(instance);
    } catch (...) {
        // Raised before or after the dialog (no memory for the program's own name): there
        // is no window left to report in.
        return 1;
    }
}
