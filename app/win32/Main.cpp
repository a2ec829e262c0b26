// The program's entry point and its one application object.
#include <windows.h>

#include "app/win32/PatchApp.h"

namespace {

velmora::PatchApp theApp;

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    try {
        return velmora::PatchApp::current().run(instance);
    } catch (...) {
        // Raised before or after the dialog (no memory for the program's own name): there
        // is no window left to report in.
        return 1;
    }
}
