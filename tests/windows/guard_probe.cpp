// Loads one library by its bare name, with or without the program's guard on library loading
// first, and tells by its exit code whether the library came:
//
//   guard-probe.exe guarded|unguarded NAME.dll
//
// 0: loaded; 1: not loaded; 2: wrong usage; 3: the guard could not restrict the search to the
// system folder.
#include <windows.h>

#include <string_view>

#include "app/win32/ProcessGuards.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring_view mode = argv[1];
    if (mode == L"guarded") {
        if (velmora::restrictLibrarySearch() != velmora::LibrarySearch::systemFolderOnly) return 3;
    } else if (mode != L"unguarded") {
        return 2;
    }
    return LoadLibraryW(argv[2]) != nullptr ? 0 : 1;
}
