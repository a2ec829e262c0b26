// Loads one library, with or without the program's guard on library loading first, and tells
// by its exit code whether the library came:
//
//   guard-probe.exe guarded|older-guard|unguarded|system-folder NAME.dll
//
// guarded: the guard, then NAME by its bare name. older-guard: the same with the guard a
// system without SetDefaultDllDirectories gets. system-folder: NAME as the program loads a
// system library there, by the system folder's full path.
//
// 0: loaded; 1: not loaded; 2: wrong usage; 3: the guard could not restrict the search as far
// as it should.
#include <windows.h>

#include <string_view>

#include "app/win32/ProcessGuards.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring_view mode = argv[1];
    if (mode == L"system-folder") return velmora::loadSystemLibrary(argv[2], true) != nullptr ? 0 : 1;
    if (mode == L"guarded") {
        if (velmora::restrictLibrarySearch() != velmora::LibrarySearch::systemFolderOnly) return 3;
    } else if (mode == L"older-guard") {
        if (velmora::restrictLibrarySearch(true) != velmora::LibrarySearch::withoutCurrentFolder) return 3;
    } else if (mode != L"unguarded") {
        return 2;
    }
    return LoadLibraryW(argv[2]) != nullptr ? 0 : 1;
}
