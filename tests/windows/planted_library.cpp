// A library planted beside a program under a name the system loads on demand: loaded, it
// leaves "<its path>.loaded" and otherwise does nothing.
#include <windows.h>

#include "PlantedMarker.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) velmora::wintest::leavePlantedMarker(self, L".loaded");
    return TRUE;
}
