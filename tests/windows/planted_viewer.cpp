// A help viewer planted beside a program as winhlp32.exe: started, it leaves "<its path>.ran"
// and ends.
#include <windows.h>

#include "PlantedMarker.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    velmora::wintest::leavePlantedMarker(nullptr, L".ran");
    return 0;
}
