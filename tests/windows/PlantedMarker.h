// What the planted stand-ins leave when they run: an empty file named like their own file
// plus `suffix`, beside it, whatever name they were planted under. A test then sees which of
// them ran by looking at the folder alone.
#pragma once

#include <windows.h>

namespace velmora::wintest {

inline void leavePlantedMarker(HMODULE self, const wchar_t* suffix) {
    wchar_t path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    lstrcatW(path, suffix);
    const HANDLE marker =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

}  // namespace velmora::wintest
